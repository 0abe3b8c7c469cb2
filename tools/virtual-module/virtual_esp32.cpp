#include "virtual-module/virtual_esp32.h"

#include <algorithm>
#include <iostream>
#include <iterator>

namespace lumivane::virtual_module {
namespace {

// EN rises through an RC network; the chip samples its strapping pins a little later.
constexpr auto STRAP_SAMPLE_DELAY = std::chrono::milliseconds(5);
constexpr std::size_t MAX_CONSOLE_LINE = 256;
constexpr std::size_t UART_RX_FIFO = 128, UART_TX_FIFO = 128;

const char* ROM_DOWNLOAD_BANNER =
    "ets Jul 29 2019 12:21:46\r\n\r\n"
    "rst:0x1 (POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\n"
    "waiting for download\r\n";

}  // namespace

VirtualEsp32::VirtualEsp32(const Options& options)
    : options_(options),
      flash_(options.flash_bytes, options.flash_timing == FlashTiming::Real ? W25Q32JV_TYPICAL : INSTANT_FLASH),
      registers_(options),
      loader_(registers_, flash_, *this),
      console_(options),
      fault_(options.fault) {
    if (!options.flash_file.empty()) flash_.load(options.flash_file);
    if (options.write_error) flash_.lose_next_programmed_byte();
    // Powered up without a host: the firmware in flash is already running, unless the board
    // has no auto-reset reach (a port without modem lines) and the user holds BOOT.
    now_ = Clock::now();
    boot_held_ = options.pty;
    start(boot_held_, "power-on");
}

void VirtualEsp32::log(const std::string& text) {
    if (options_.verbose) std::cerr << "virtual-module: " << text << '\n';
}

void VirtualEsp32::transmit(Bytes bytes) {
    if (stalled_ || bytes.empty() || state_ == State::Lost || options_.unpowered) return;
    if (options_.line_noise)
        for (auto& b : bytes) b = garbled(b);
    Clock::time_point ready = std::max(now_, busy_until_);
    auto line = [&](std::size_t n) {
        return std::chrono::nanoseconds(options_.pacing ? static_cast<std::int64_t>(n * 10'000'000'000ULL / uart_baud_) : 0);
    };
    uart_tx_free_ = std::max(ready, uart_tx_free_) + line(bytes.size());
    uart_tx_handed_ = std::max(ready, uart_tx_free_ - line(UART_TX_FIFO));
    tx_.push_back({std::move(bytes), uart_baud_, ready});
}

void VirtualEsp32::occupy(std::chrono::nanoseconds work) {
    if (work.count() > 0) busy_until_ = std::max(now_, busy_until_) + work;
}

void VirtualEsp32::send_frame(const Bytes& payload) {
    if (options_.stub_silent && loader_.stub_running()) {
        // The stub crashed on its first instruction: no greeting, and nothing after it.
        if (state_ != State::Lost) log("fault: the flasher stub did not come up");
        state_ = State::Lost;
        return;
    }
    transmit(esp::slip_encode(payload));
}

void VirtualEsp32::arm_fault(const Fault& fault) {
    fault_ = fault;
    fault_fired_ = false;
    read_packets_ = 0;
}

void VirtualEsp32::send_read_packet(Bytes payload) {
    if (!fault_fired_ && read_packets_++ == fault_.at_packet) {
        switch (fault_.kind) {
        case FaultKind::DropFrame:
            fault_fired_ = true;
            log("fault: dropped a flash read packet");
            return;
        case FaultKind::CorruptFrame:
            fault_fired_ = true;
            payload[payload.size() / 2] ^= 0x01;
            log("fault: corrupted a flash read packet");
            break;
        case FaultKind::Stall:
            fault_fired_ = true;
            stalled_ = true;
            log("fault: stalled at a flash read packet");
            return;
        case FaultKind::PressEn:
            fault_fired_ = true;
            // At once, but not from inside the loader's sending: the next turn of the clock.
            timers_.push_back({now_, Timer::Kind::FaultPressesEn, {}});
            log("fault: the user presses EN during the flash read");
            break;
        default: break;
        }
    }
    send_frame(payload);
}

void VirtualEsp32::send_mem_end_reply(const Bytes& payload) {
    Bytes wire = esp::slip_encode(payload);
    if (!fault_fired_ && fault_.kind == FaultKind::MemEndLost) {
        fault_fired_ = true;
        log("fault: the stub started before the answer to MEM_END went out");
        return;
    }
    if (!fault_fired_ && fault_.kind == FaultKind::MemEndCut) {
        fault_fired_ = true;
        // The last two status bytes and the closing 0xC0 never leave the UART.
        wire.resize(wire.size() - 3);
        log("fault: the answer to MEM_END cut short by the stub's start");
    }
    transmit(std::move(wire));
}

void VirtualEsp32::switch_uart(std::uint32_t baud) {
    if (baud == 0) {
        // A zero divider: the UART neither sends nor receives until the next reset.
        log("UART divider 0: the chip is lost until reset");
        state_ = State::Lost;
        return;
    }
    uart_baud_ = baud;
    registers_.set_uart_baud(baud);
}

void VirtualEsp32::run_application() { start(false, "software"); }

void VirtualEsp32::run_unknown_code(const std::string& why) {
    log("started code that is not the pinned flasher stub (" + why + "); the chip is lost until reset");
    state_ = State::Lost;
}

void VirtualEsp32::set_lines(bool dtr, bool rts, Clock::time_point now) {
    now_ = now;
    dtr_ = dtr;
    rts_ = rts;
    // Asserting RTS alone pulls EN low; both asserted cancel out.
    bool en_low = rts_ && !dtr_;
    if (en_low && !en_low_) {
        en_low_ = true;
        hold_in_reset();
        log("EN low: chip held in reset");
    } else if (!en_low && en_low_) {
        en_low_ = false;
        timers_.push_back({now + STRAP_SAMPLE_DELAY, Timer::Kind::Strap, {}});
    }
}

void VirtualEsp32::hold_in_reset() {
    state_ = State::Held;
    timers_.clear();
    tx_.clear();  // a chip in reset sends nothing more
    busy_until_ = {};
    uart_tx_free_ = {};
    uart_tx_handed_ = {};
    rx_fifo_.clear();
    stalled_ = false;
}

void VirtualEsp32::start(bool download, const std::string& reason) {
    timers_.clear();
    decoder_.reset();
    frames_.clear();
    rx_fifo_.clear();
    console_line_.clear();
    switch_uart(115200);
    registers_.power_on();
    loader_.reset();
    if (download) {
        log("reset into the ROM download loader");
        state_ = State::Rom;
        transmit(Bytes(ROM_DOWNLOAD_BANNER, ROM_DOWNLOAD_BANNER + std::char_traits<char>::length(ROM_DOWNLOAD_BANNER)));
    } else {
        log("starting the firmware in flash (" + reason + ")");
        state_ = State::Firmware;
        schedule_console(console_.boot(flash_, reason));
    }
}

void VirtualEsp32::schedule_console(const std::vector<TimedText>& texts) {
    for (const TimedText& t : texts) timers_.push_back({now_ + t.at, Timer::Kind::Console, t});
}

Clock::time_point VirtualEsp32::advance(Clock::time_point now) {
    for (;;) {
        auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) { return a.at < b.at; });
        if (due == timers_.end() || due->at > now) break;
        Timer timer = *due;
        timers_.erase(due);
        now_ = timer.at;
        if (timer.kind == Timer::Kind::Strap) {
            // GPIO0 low selects the download loader: DTR asserted (unless the board does not
            // wire it to GPIO0), or BOOT held down.
            if (!en_low_) start((dtr_ && !rts_ && !options_.no_auto_reset) || boot_held_, "power-on");
        } else if (timer.kind == Timer::Kind::UserStartsFirmware || timer.kind == Timer::Kind::FaultPressesEn) {
            log("the user presses EN");
            user_resets(false);
        } else if (timer.kind == Timer::Kind::UserEntersDownload) {
            log("the user holds BOOT and presses EN");
            user_resets(true);
        } else if (timer.text.restart) {
            start(false, timer.text.text);
        } else if (state_ == State::Firmware) {
            transmit(Bytes(timer.text.text.begin(), timer.text.text.end()));
        }
    }
    now_ = now;
    serve_read_stream();
    Clock::time_point next = Clock::time_point::max();
    for (const Timer& t : timers_) next = std::min(next, t.at);
    if (loader_.reading_flash() && !rx_fifo_.empty()) next = std::min(next, stub_free_at());
    return next;
}

void VirtualEsp32::receive(std::span<const std::uint8_t> bytes, std::uint32_t host_baud, Clock::time_point now) {
    now_ = now;
    if (state_ == State::Held || state_ == State::Lost || stalled_ || options_.unpowered || options_.no_rx) return;
    Bytes received(bytes.begin(), bytes.end());
    if (host_baud != uart_baud_ || options_.line_noise) {
        // Sampled at the wrong rate, every byte arrives as something else.
        for (auto& b : received) b = garbled(b);
    }
    if (state_ == State::Firmware) {
        watch_for_connecting(received);
        for (auto b : received) on_console_byte(b);
        return;
    }
    // A loader that an earlier connection left at another rate cannot hear this one: the
    // person at the board follows the advice the program gives while it connects.
    if (host_baud != uart_baud_) watch_for_connecting(bytes);
    for (auto b : received) hear(b);
    // Commands and the read stream's acknowledgements alike: the host still talks to the loader.
    if (state_ == State::Rom) expect_user_press();
}

void VirtualEsp32::hear(std::uint8_t byte) {
    if (state_ != State::Rom || stalled_) return;
    if (loader_.reading_flash()) {
        if (rx_fifo_.size() < UART_RX_FIFO) {
            rx_fifo_.push_back(byte);
            rx_losing_ = false;
        } else {
            ++rx_bytes_lost_;
            if (!rx_losing_) log("UART receive FIFO full during the flash read: bytes lost");
            rx_losing_ = true;
        }
        serve_read_stream();
        return;
    }
    // A byte at a time, so that a command that starts a read stream sees the bytes after it
    // go to the stream.
    try {
        decoder_.feed(std::span(&byte, 1), frames_);
    } catch (const std::exception& e) {
        log(std::string("bad input: ") + e.what());
    }
    while (!frames_.empty()) {
        Bytes frame = std::move(frames_.front());
        frames_.pop_front();
        if (state_ == State::Rom && !stalled_) loader_.on_frame(frame);
    }
}

void VirtualEsp32::serve_read_stream() {
    if (state_ != State::Rom || stalled_) return;
    while (loader_.reading_flash() && !rx_fifo_.empty() && now_ >= stub_free_at()) {
        std::uint8_t byte = rx_fifo_.front();
        rx_fifo_.pop_front();
        loader_.on_read_byte(byte);
    }
    // Once the stream is over, the command loop reads what is left.
    if (!loader_.reading_flash() && !rx_fifo_.empty()) {
        std::deque<std::uint8_t> rest;
        rest.swap(rx_fifo_);
        for (auto b : rest) hear(b);
    }
}

void VirtualEsp32::expect_user_press() {
    if (!options_.press_en_after) return;
    std::erase_if(timers_, [](const Timer& t) { return t.kind == Timer::Kind::UserStartsFirmware; });
    // A pause of the host in the middle of a transfer (a busy computer, a backup being saved)
    // tells the person nothing: the program has not asked for EN.
    if (loader_.in_transfer()) return;
    // From the loader's last word: the answer goes out once the chip's work for it is done,
    // and is read once it has crossed the wire.
    timers_.push_back({std::max({now_, busy_until_, uart_tx_free_}) + *options_.press_en_after,
                       Timer::Kind::UserStartsFirmware, {}});
}

void VirtualEsp32::host_left(Clock::time_point now) {
    now_ = now;
    if (!options_.press_en_after || state_ != State::Rom) return;
    // Whatever the connection ended with (a refusal, a failure), the program's last words
    // asked for EN; a loader left running would not hear the next connection at its rate.
    std::erase_if(timers_, [](const Timer& t) { return t.kind == Timer::Kind::UserStartsFirmware; });
    timers_.push_back({now + *options_.press_en_after, Timer::Kind::UserStartsFirmware, {}});
}

void VirtualEsp32::watch_for_connecting(std::span<const std::uint8_t> bytes) {
    if (!options_.press_en_after) return;
    // A SYNC request begins with the frame's end byte, the request direction and its opcode.
    static constexpr std::uint8_t SYNC_START[] = {0xC0, 0x00, 0x08};
    for (std::uint8_t b : bytes) {
        sync_seen_ = b == SYNC_START[sync_seen_] ? sync_seen_ + 1 : (b == SYNC_START[0] ? 1 : 0);
        if (sync_seen_ < std::size(SYNC_START)) continue;
        sync_seen_ = 0;
        const bool pending = std::any_of(timers_.begin(), timers_.end(),
                                         [](const Timer& t) { return t.kind == Timer::Kind::UserEntersDownload; });
        if (pending) continue;
        // This press, with BOOT held, takes the place of a press for the firmware still to come.
        std::erase_if(timers_, [](const Timer& t) { return t.kind == Timer::Kind::UserStartsFirmware; });
        timers_.push_back({now_ + *options_.press_en_after, Timer::Kind::UserEntersDownload, {}});
    }
}

void VirtualEsp32::user_resets(bool hold_boot) {
    boot_held_ = hold_boot;
    hold_in_reset();
    timers_.push_back({now_ + STRAP_SAMPLE_DELAY, Timer::Kind::Strap, {}});
}

void VirtualEsp32::on_console_byte(std::uint8_t b) {
    if (b == '\n' || b == '\r') {
        std::string line = console_line_;
        console_line_.clear();
        schedule_console(console_.command(flash_, line));
        return;
    }
    if (console_line_.size() < MAX_CONSOLE_LINE) console_line_.push_back(static_cast<char>(b));
}

}  // namespace lumivane::virtual_module
