// Local ports on Windows: a COM port opened through the wide calls, with overlapped I/O so
// that every wait has a bound of our own.
//
// Reads wait for data before reading it. The read time-out rule of COMMTIMEOUTS alone
// ("interval MAXDWORD, total T": return as soon as a byte is there) is what Windows
// documents, but Wine waits the whole T with bytes waiting, which would make the protocol
// crawl there. Waiting for EV_RXCHAR (or polling the queued count where the driver cannot
// report events) and then reading exactly what is queued behaves the same on both.
#ifdef _WIN32
#include "text/wide_text_win.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "serial/com_calls_win.h"
#include "serial/local_port.h"
#include "serial/port_failures.h"
#include "serial/serial_error.h"
#include "text/counts.h"

namespace lumivane::serial {
namespace {

using Kind = SerialError::Kind;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Codes of a port whose device went away under it: unplugged, reset, or its driver gone.
bool is_lost_link(DWORD code) {
    switch (code) {
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_BROKEN_PIPE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_IO_DEVICE:
        return true;
    default:
        return false;
    }
}

// A port without modem lines (a Bluetooth port, an adapter without DTR and RTS) refuses a
// line change as "not supported"; Wine does it on a pseudo-terminal without any code.
bool is_unsupported(DWORD code) { return code == 0 || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION; }

std::string failure_detail(const std::string& what, DWORD code) {
    if (code == 0) return what + ": система отказала, не назвав причины";
    return what + ", код " + std::to_string(code) + ": " + windows_error_text(code);
}

// "COM3" opens as \\.\COM3, the only spelling that reaches COM10 and above.
std::wstring device_path(const std::string& device) {
    const std::wstring wide = wide_from_utf8(device);
    if (wide.rfind(L"\\\\", 0) == 0) return wide;
    return L"\\\\.\\" + wide;
}

class Event {
public:
    Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (handle_) CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

class WindowsPort final : public SerialPort {
public:
    explicit WindowsPort(std::shared_ptr<ComCalls> calls) : calls_(std::move(calls)) {}
    ~WindowsPort() override { close(); }

    void set_baud_rate(std::uint32_t baud) override {
        if (is_open()) {
            DCB dcb{};
            dcb.DCBlength = sizeof dcb;
            if (!calls_->get_state(handle_, &dcb)) fail("скорость " + std::to_string(baud), GetLastError());
            dcb.BaudRate = baud;
            if (!calls_->set_state(handle_, &dcb)) fail("скорость " + std::to_string(baud), GetLastError());
        }
        baud_ = baud;
    }
    std::uint32_t baud_rate() const override { return baud_; }
    void set_read_timeout(milliseconds timeout) override { timeout_ = timeout; }
    milliseconds read_timeout() const override { return timeout_; }
    void set_dtr(bool active) override { set_lines(active, rts_); }
    void set_rts(bool active) override { set_lines(dtr_, active); }

    // The two lines drive a board's auto-reset circuit: DTR inactive with RTS active holds EN
    // low. So the lines change in the order that never passes through that state unless it
    // is the one asked for: a rising DTR goes first, a falling DTR goes last. usbser.sys
    // sends a change of RTS only with the next change of DTR, so DTR is written after RTS.
    void set_lines(bool dtr_active, bool rts_active) override {
        dtr_ = dtr_active;
        rts_ = rts_active;
        if (!is_open()) return;
        if (dtr_active) escape(SETDTR, "линия DTR");
        escape(rts_active ? SETRTS : CLRRTS, "линия RTS");
        escape(dtr_active ? SETDTR : CLRDTR, "линия DTR");
    }

    void open(const std::string& device) override {
        check_opening_allowed();
        if (is_open()) throw port_failure(Kind::Open, device_, "порт уже открыт");
        device_ = device;
        HANDLE handle = calls_->open(device_path(device));
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            throw port_failure(open_failure_kind(static_cast<int>(code)), device, failure_detail("открытие", code));
        }
        handle_ = handle;
        try {
            configure();
        } catch (...) {
            close();
            throw;
        }
    }
    bool is_open() const override { return handle_ != INVALID_HANDLE_VALUE; }
    std::string device() const override { return device_; }

    std::size_t read(std::uint8_t* into, std::size_t max) override {
        require_open();
        if (max == 0) return 0;
        const auto deadline = Clock::now() + timeout_;
        for (;;) {
            const DWORD waiting = queued().cbInQue;
            if (waiting > 0) return read_queued(into, std::min<std::size_t>(max, waiting));
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return 0;
            wait_for_data(left);
        }
    }

    void write(std::span<const std::uint8_t> bytes) override {
        require_open();
        if (bytes.empty()) return;
        // Enough for the bytes at the configured rate, plus slack for the driver.
        const auto wire_ms = bytes.size() * 10 * 1000 / (baud_ ? baud_ : 9600);
        const DWORD limit = static_cast<DWORD>(wire_ms + 5000);
        const DWORD size = static_cast<DWORD>(bytes.size());
        ResetEvent(write_event_->get());
        OVERLAPPED overlapped{};
        overlapped.hEvent = write_event_->get();
        bool timed_out = false;
        if (!calls_->write(handle_, bytes.data(), size, &overlapped)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) fail("запись", code);
            if (WaitForSingleObject(overlapped.hEvent, limit) != WAIT_OBJECT_0) {
                calls_->cancel(handle_, &overlapped);
                timed_out = true;
            }
        }
        // The count always comes from the finished request: a write that completed at once
        // can report 0 bytes through WriteFile's own count under Wine.
        DWORD sent = 0;
        if (!calls_->result(handle_, &overlapped, &sent, TRUE) && !timed_out) fail("запись", GetLastError());
        if (sent != size)
            throw port_failure(Kind::Io, device_,
                               "запись не завершилась за " + text::in_milliseconds(milliseconds(limit)) + ": передано " +
                                   text::count(sent, text::nouns::BYTE) + " из " + text::grouped(size));
    }

    void flush() override {
        require_open();
        if (calls_->flush(handle_)) return;
        const DWORD code = GetLastError();
        if (!is_unsupported(code)) fail("ожидание передачи", code);
        // Some ports cannot flush (Wine's pseudo-terminals among them): wait until the
        // output queue is empty instead, as long as the queued bytes need on the wire.
        DWORD left = queued().cbOutQue;
        const auto deadline = Clock::now() + milliseconds(2000 + left * 10 * 1000 / (baud_ ? baud_ : 9600));
        while (left > 0) {
            if (Clock::now() >= deadline)
                throw port_failure(Kind::Io, device_,
                                   "ожидание передачи: в очереди осталось " + text::count(left, text::nouns::BYTE));
            Sleep(1);
            left = queued().cbOutQue;
        }
    }

    void discard_input() override {
        require_open();
        if (!calls_->purge(handle_, PURGE_RXCLEAR)) fail("сброс принятых данных", GetLastError());
    }

    void close() noexcept override {
        if (!is_open()) return;
        calls_->close(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        read_event_.reset();
        write_event_.reset();
        wait_event_.reset();
    }

private:
    // Raw 8N1 without flow control, both lines as requested (inactive unless set otherwise),
    // applied at once after opening: the driver may have left DTR raised from its last user.
    void configure() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!calls_->get_state(handle_, &dcb)) fail("чтение настроек порта", GetLastError(), Kind::Open);
        dcb.BaudRate = baud_;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = dtr_ ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fTXContinueOnXoff = TRUE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = rts_ ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        dcb.fAbortOnError = FALSE;
        if (!calls_->set_state(handle_, &dcb))
            fail("настройка " + std::to_string(baud_) + " бод 8N1", GetLastError(), Kind::Open);
        // A read takes what is queued and returns at once; read() does the waiting.
        COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
        if (!calls_->set_timeouts(handle_, &timeouts)) fail("настройка времени ожидания", GetLastError(), Kind::Open);
        read_event_ = std::make_unique<Event>();
        write_event_ = std::make_unique<Event>();
        wait_event_ = std::make_unique<Event>();
        wait_for_events_ = calls_->set_mask(handle_, EV_RXCHAR) != FALSE;
    }

    COMSTAT queued() {
        COMSTAT status{};
        DWORD errors = 0;
        if (!calls_->clear_error(handle_, &errors, &status)) fail("состояние порта", GetLastError());
        return status;
    }

    // Reads bytes known to be queued, which completes at once; the bound only guards against
    // a driver that would hold the request anyway.
    std::size_t read_queued(std::uint8_t* into, std::size_t count) {
        ResetEvent(read_event_->get());
        OVERLAPPED overlapped{};
        overlapped.hEvent = read_event_->get();
        bool timed_out = false;
        if (!calls_->read(handle_, into, static_cast<DWORD>(count), &overlapped)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) fail("чтение", code);
            const auto bound = std::max<milliseconds>(timeout_, milliseconds(1000));
            if (WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) {
                calls_->cancel(handle_, &overlapped);
                timed_out = true;
            }
        }
        DWORD got = 0;
        if (!calls_->result(handle_, &overlapped, &got, TRUE) && !timed_out) fail("чтение", GetLastError());
        return got;
    }

    // Returns when data may have arrived or the time is up; the caller looks at the queue.
    void wait_for_data(milliseconds left) {
        if (wait_for_events_) {
            ResetEvent(wait_event_->get());
            OVERLAPPED overlapped{};
            overlapped.hEvent = wait_event_->get();
            DWORD events = 0;
            if (calls_->wait_event(handle_, &events, &overlapped)) return;
            if (GetLastError() == ERROR_IO_PENDING) {
                const bool signalled =
                    WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(left.count())) == WAIT_OBJECT_0;
                if (!signalled) calls_->cancel(handle_, &overlapped);
                DWORD ignored = 0;
                // A wait that ends in an error says nothing by itself (Wine ends every wait
                // on a port without modem lines that way): the queue is looked at next, and
                // a short pause keeps such a port from being asked in a tight loop.
                if (!calls_->result(handle_, &overlapped, &ignored, TRUE) && signalled) Sleep(1);
                return;
            }
            // The driver reports no events: poll the queue from now on.
            wait_for_events_ = false;
        }
        Sleep(1);
    }

    void escape(DWORD function, const std::string& what) {
        if (calls_->escape(handle_, function)) return;
        const DWORD code = GetLastError();
        if (!is_unsupported(code)) fail(what, code);
        // A port that went away refuses the same way on some systems: ask it for its state.
        queued();
        throw port_failure(Kind::NoControlLines, device_, failure_detail(what, code));
    }

    void require_open() const {
        if (!is_open()) throw port_failure(Kind::Closed, device_, "порт не открыт");
    }

    // A device that went away leaves a handle that can do nothing more: it is closed, so the
    // port can be opened again once the device is back.
    [[noreturn]] void fail(const std::string& what, DWORD code, Kind kind = Kind::Io) {
        if (is_lost_link(code)) {
            close();
            kind = Kind::Closed;
        }
        throw port_failure(kind, device_, failure_detail(what, code));
    }

    std::shared_ptr<ComCalls> calls_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::unique_ptr<Event> read_event_;
    std::unique_ptr<Event> write_event_;
    std::unique_ptr<Event> wait_event_;
    bool wait_for_events_ = true;
    std::string device_;
    std::uint32_t baud_ = 115200;
    milliseconds timeout_{1000};
    bool dtr_ = false;
    bool rts_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> create_local_port() { return std::make_unique<WindowsPort>(std::make_shared<ComCalls>()); }

#ifdef LUMIVANE_TEST_SEAMS
std::unique_ptr<SerialPort> create_local_port(std::shared_ptr<ComCalls> calls) {
    return std::make_unique<WindowsPort>(std::move(calls));
}
#endif

std::string local_port_library() { return "Win32 COM"; }

}  // namespace lumivane::serial
#endif
