#pragma once
// A classic ESP32 on a DevKit board as seen from its USB-UART adapter: DTR and RTS drive
// GPIO0 and EN through the usual transistor pair, the UART runs at the chip's rate, and
// after a reset the chip runs its ROM loader or the firmware in its flash.
#include <chrono>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "esp/slip.h"
#include "virtual-module/chip_registers.h"
#include "virtual-module/firmware_console.h"
#include "virtual-module/flash_memory.h"
#include "virtual-module/loader_model.h"
#include "virtual-module/options.h"

namespace lumivane::virtual_module {

using Clock = std::chrono::steady_clock;

// What a byte turns into when it is sampled at the wrong rate or hit by noise.
inline std::uint8_t garbled(std::uint8_t b) { return static_cast<std::uint8_t>(~b ^ 0x5A); }

// Bytes the chip put on its TX line, at the rate its UART ran then.
struct TxChunk {
    Bytes bytes;
    std::uint32_t baud;
    Clock::time_point ready;
};

// What the stub's flash read streams have come to over the module's life.
struct ReadFigures {
    std::uint32_t most_in_flight = 0;  // bytes sent beyond the acknowledged total, at most
    std::uint64_t bytes_lost = 0;      // received while the UART's receive FIFO was full
    std::uint32_t abandoned = 0;       // streams given up on a broken acknowledgement
};

class VirtualEsp32 final : private LoaderHost {
public:
    explicit VirtualEsp32(const Options& options);

    FlashMemory& flash() { return flash_; }
    const FlashMemory& flash() const { return flash_; }

    // Host side of the adapter. DTR/RTS true means asserted.
    void set_lines(bool dtr, bool rts, Clock::time_point now);
    // Bytes on the chip's RX line, sent by the host at host_baud.
    void receive(std::span<const std::uint8_t> bytes, std::uint32_t host_baud, Clock::time_point now);
    // Runs what is due by now; returns when something is due next (or max()).
    Clock::time_point advance(Clock::time_point now);

    // The host closed the port (a pseudo-terminal's only sign that a program is done with
    // it): with the user in the model, they press EN as the program's last words asked.
    void host_left(Clock::time_point now);

    std::deque<TxChunk>& tx() { return tx_; }
    std::uint32_t uart_baud() const { return uart_baud_; }
    bool stub_running() const { return loader_.stub_running(); }

    // The fault that the flash read stream or the answer to MEM_END meets from now on (at
    // most once); the module starts with the one of its options.
    void arm_fault(const Fault& fault);

    ReadFigures read_figures() const {
        return {loader_.most_read_in_flight(), rx_bytes_lost_, loader_.read_streams_abandoned()};
    }


private:
    enum class State { Held, Rom, Firmware, Lost };
    struct Timer {
        Clock::time_point at;
        enum class Kind { Strap, Console, UserStartsFirmware, UserEntersDownload, FaultPressesEn } kind;
        TimedText text;
    };

    // LoaderHost
    void send_frame(const Bytes& payload) override;
    void send_read_packet(Bytes payload) override;
    void send_mem_end_reply(const Bytes& payload) override;
    void occupy(std::chrono::nanoseconds work) override;
    void switch_uart(std::uint32_t baud) override;
    void run_application() override;
    void run_unknown_code(const std::string& why) override;
    void log(const std::string& text) override;

    void transmit(Bytes bytes);
    // One byte that has reached the chip's UART.
    void hear(std::uint8_t byte);
    // The stub, once it has sent what it queued, reads its receive FIFO.
    void serve_read_stream();
    Clock::time_point stub_free_at() const { return std::max(busy_until_, uart_tx_handed_); }
    // EN low: the chip stops, and what it had queued or half done is gone.
    void hold_in_reset();
    void start(bool download, const std::string& reason);
    void schedule_console(const std::vector<TimedText>& texts);
    void on_console_byte(std::uint8_t b);
    // The user who follows the installer's advice on a port without modem lines: EN pressed
    // (BOOT released) this long after the loader's last word, unless a flash transfer holds
    // the host, and BOOT held while EN is pressed this long after a host began to connect to
    // a chip that cannot answer it (the running firmware, or a loader at another rate).
    void expect_user_press();
    void watch_for_connecting(std::span<const std::uint8_t> bytes);
    // EN pressed and let go, with BOOT held down or not.
    void user_resets(bool hold_boot);

    const Options& options_;
    FlashMemory flash_;
    ChipRegisters registers_;
    LoaderModel loader_;
    FirmwareConsole console_;
    esp::SlipDecoder decoder_{0x4000 + 64};
    std::deque<Bytes> frames_;  // cut by the decoder, not yet handled
    std::deque<TxChunk> tx_;  // in order of their ready times
    Clock::time_point busy_until_{};
    // When the UART has put the last byte queued so far on the wire, and when that byte went
    // into its 128-byte transmit FIFO: the stub's sending returns then, and it goes on while
    // the FIFO still empties onto the wire.
    Clock::time_point uart_tx_free_{};
    Clock::time_point uart_tx_handed_{};
    // The UART's receive FIFO: while the stub streams a flash read nothing else empties it,
    // and bytes that come when it is full are lost.
    std::deque<std::uint8_t> rx_fifo_;
    bool rx_losing_ = false;
    std::uint64_t rx_bytes_lost_ = 0;
    std::vector<Timer> timers_;
    State state_ = State::Firmware;
    bool dtr_ = false, rts_ = false;
    bool en_low_ = false;
    // BOOT held down by the user: every start selects the download loader.
    bool boot_held_ = false;
    std::size_t sync_seen_ = 0;  // how much of a SYNC request's start the firmware has heard
    bool stalled_ = false;
    Fault fault_;
    bool fault_fired_ = false;
    std::uint32_t read_packets_ = 0;  // flash read packets since the fault was armed
    std::uint32_t uart_baud_ = 115200;
    std::string console_line_;
    Clock::time_point now_{};
};

}  // namespace lumivane::virtual_module
