/*
 * Gives PseudoTerminal its members where pseudo-terminals do not exist: the constructor always
 * throws, so no object is ever made, and the other members report nothing open, no rate and
 * nothing moved.
 */
#include <stdexcept>

#include "virtual-module/pseudo_terminal.h"

namespace lumivane::virtual_module {

PseudoTerminal::PseudoTerminal() {
    throw std::runtime_error("pseudo-terminals exist on POSIX systems only; use the RFC 2217 port here");
}
PseudoTerminal::~PseudoTerminal() = default;
bool PseudoTerminal::peer_open() const { return false; }
std::uint32_t PseudoTerminal::peer_baud() const { return 0; }
void PseudoTerminal::make_raw() {}
PseudoTerminal::Ready PseudoTerminal::wait(std::chrono::microseconds, bool) const { return {}; }
std::size_t PseudoTerminal::read(std::uint8_t*, std::size_t) { return 0; }
std::size_t PseudoTerminal::write(std::span<const std::uint8_t>) { return 0; }
bool PseudoTerminal::hang_up() { return false; }

}  // namespace lumivane::virtual_module
