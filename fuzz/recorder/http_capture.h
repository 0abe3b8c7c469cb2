#pragma once
// One GET of the local release site, kept as the HTTP client hands the answer over: the
// header lines as they arrived, then the body.
#include <cstdint>
#include <string>

namespace lumivane::seeds {

// `path` on the release host, which connects to 127.0.0.1:`port`; the dev CA is trusted.
std::string capture_answer(const std::string& path, std::uint16_t port);

}  // namespace lumivane::seeds
