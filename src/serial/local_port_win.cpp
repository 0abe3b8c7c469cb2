// Local ports on Windows: a COM port opened through the wide calls, with overlapped I/O so
// that every wait has a bound of our own.
//
// Reads wait for data before reading it. The read time-out rule of COMMTIMEOUTS alone
// ("interval MAXDWORD, total T": return as soon as a byte is there) is what Windows
// documents, but Wine waits the whole T with bytes waiting, which would make the protocol
// crawl there. Waiting for EV_RXCHAR and then reading exactly what is queued behaves the
// same on both.
//
// A request whose time is up is ended within a bound as well, since some drivers never
// finish a cancelled WaitCommEvent: the port asks ever more firmly (a new event mask, then
// CancelIoEx, then PurgeComm's aborts), and a driver that holds the request even then has
// lost its device as far as this program can tell, so the handle is closed and the link
// reported lost. The requests' OVERLAPPED structures, events and buffers belong to the port,
// never to a caller's stack, and those of a request left with a driver are never freed: its
// late completion writes into memory that is still there.
#include "base/wide_text_win.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "serial/com_calls_win.h"
#include "serial/com_state_win.h"
#include "serial/local_port.h"
#include "serial/port_failures.h"
#include "serial/serial_error.h"
#include "base/counts.h"

namespace lumivane::serial {
namespace {

using Kind = SerialError::Kind;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a driver gets to end a request at each step of asking it to.
constexpr DWORD END_STEP_MS = 500;

// Codes of a port whose device went away under it: unplugged, reset, or its driver gone.
// Several USB drivers answer every request on the handle of an unplugged device with "access
// denied" (at opening the same code means another program holds the port: open_failure_win).
bool is_lost_link(DWORD code) {
    switch (code) {
    case ERROR_ACCESS_DENIED:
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

// The receive errors of ClearCommError that lose or damage bytes, in the user's words.
constexpr struct {
    DWORD flag;
    const char* words;
} RECEIVE_FAULTS[] = {
    {CE_RXOVER, "переполнение входного буфера драйвера (CE_RXOVER)"},
    {CE_OVERRUN, "переполнение приёмника адаптера (CE_OVERRUN)"},
    {CE_FRAME, "ошибка кадра (CE_FRAME)"},
};

// One overlapped request: its OVERLAPPED, its event, and the bytes it reads into or writes
// from.
struct Request {
    Request() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Request() {
        if (event) CloseHandle(event);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    OVERLAPPED* start() {
        ResetEvent(event);
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event;
        return &overlapped;
    }
    bool finished_within(DWORD ms) const { return WaitForSingleObject(event, ms) == WAIT_OBJECT_0; }

    HANDLE event;
    OVERLAPPED overlapped{};
    std::vector<std::uint8_t> bytes;
    DWORD events = 0;  // what a WaitCommEvent reports
};

struct Requests {
    Request read, write, wait;
    bool ready() const { return read.event && write.event && wait.event; }
};

class WindowsPort final : public SerialPort {
public:
    explicit WindowsPort(std::shared_ptr<ComCalls> calls)
        : calls_(std::move(calls)), polling_allowed_(calls_->under_wine()) {}
    ~WindowsPort() override { close(); }

    // SetCommState applies the whole DCB, the lines' fields included, so it carries the
    // lines' present state: a DCB read back would drop a line raised since the last one.
    void set_baud_rate(std::uint32_t baud) override {
        if (is_open()) apply_state(baud, Kind::Io);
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
        receive_faults_ = 0;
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
        const DWORD size = static_cast<DWORD>(bytes.size());
        // Enough for the bytes at the configured rate, plus slack for the driver.
        const DWORD limit = wire_ms(size) + 5000;
        Request& request = requests_->write;
        request.bytes.assign(bytes.begin(), bytes.end());
        OVERLAPPED* overlapped = request.start();
        bool ended = false;
        if (!calls_->write(handle_, request.bytes.data(), size, overlapped)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) fail("запись", code);
            if (!request.finished_within(limit)) {
                end_request(request, false, "запись");
                ended = true;
            }
        }
        // The count always comes from the finished request: a write that completed at once
        // can report 0 bytes through WriteFile's own count under Wine.
        DWORD sent = 0;
        if (!calls_->result(handle_, overlapped, &sent, FALSE) && !ended) fail("запись", GetLastError());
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
        // output queue is empty instead, each time as long as the queued bytes need on the
        // wire, in all as long as they need plus slack.
        DWORD left = queued().cbOutQue;
        const auto deadline = Clock::now() + milliseconds(2000 + wire_ms(left));
        while (left > 0) {
            if (Clock::now() >= deadline)
                throw port_failure(Kind::Io, device_,
                                   "ожидание передачи: в очереди осталось " + text::count(left, text::nouns::BYTE));
            Sleep(std::max<DWORD>(1, wire_ms(left)));
            left = queued().cbOutQue;
        }
    }

    void discard_input() override {
        require_open();
        if (!calls_->purge(handle_, PURGE_RXCLEAR)) fail("сброс принятых данных", GetLastError());
    }

    // Both lines go inactive before the handle is closed, as on POSIX systems: not every
    // driver lowers them, and a board left with EN held low stays in reset. RTS first: DTR
    // inactive with RTS active is the state that holds EN low. A port without modem lines
    // refuses both, which changes nothing.
    void close() noexcept override {
        if (!is_open()) return;
        calls_->escape(handle_, CLRRTS);
        calls_->escape(handle_, CLRDTR);
        close_handle();
    }

    std::string take_receive_faults() override {
        std::string words;
        for (const auto& fault : RECEIVE_FAULTS) {
            if (!(receive_faults_ & fault.flag)) continue;
            words += words.empty() ? "" : ", ";
            words += fault.words;
        }
        receive_faults_ = 0;
        return words.empty() ? words : "драйвер порта сообщил об ошибках приёма: " + words;
    }

private:
    DWORD wire_ms(DWORD bytes) const { return static_cast<DWORD>(std::uint64_t(bytes) * 10 * 1000 / (baud_ ? baud_ : 9600)); }

    // Raw 8N1 without flow control, both lines as requested (inactive unless set otherwise),
    // applied at once after opening: the driver may have left DTR raised from its last user.
    void configure() {
        // Reading the settings first tells a serial port from any other device.
        DCB left{};
        left.DCBlength = sizeof left;
        if (!calls_->get_state(handle_, &left)) fail("чтение настроек порта", GetLastError(), Kind::Open);
        apply_state(baud_, Kind::Open);
        // A read takes what is queued and returns at once; read() does the waiting.
        COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
        if (!calls_->set_timeouts(handle_, &timeouts)) fail("настройка времени ожидания", GetLastError(), Kind::Open);
        requests_ = std::make_unique<Requests>();
        if (!requests_->ready()) fail("создание событий ожидания", GetLastError(), Kind::Open);
        wait_for_events_ = true;
        if (!calls_->set_mask(handle_, EV_RXCHAR)) {
            const DWORD code = GetLastError();
            // Polling a driver that reports no events is for Wine alone: a pause on Windows
            // lasts a whole timer tick (15.6 ms), far longer than a packet.
            if (!polling_allowed_) fail("ожидание событий порта", code, Kind::Open);
            wait_for_events_ = false;
        }
    }

    void apply_state(std::uint32_t baud, Kind kind) {
        DCB state = com_state(baud, dtr_, rts_);
        if (!calls_->set_state(handle_, &state))
            fail("настройка " + std::to_string(baud) + " бод 8N1", GetLastError(), kind);
    }

    COMSTAT queued() {
        COMSTAT status{};
        DWORD errors = 0;
        if (!calls_->clear_error(handle_, &errors, &status)) fail("состояние порта", GetLastError());
        receive_faults_ |= errors;
        return status;
    }

    // Reads bytes known to be queued, which completes at once; the bound only guards against
    // a driver that would hold the request anyway.
    std::size_t read_queued(std::uint8_t* into, std::size_t count) {
        Request& request = requests_->read;
        request.bytes.resize(count);
        OVERLAPPED* overlapped = request.start();
        bool ended = false;
        if (!calls_->read(handle_, request.bytes.data(), static_cast<DWORD>(count), overlapped)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING) fail("чтение", code);
            const auto bound = std::max<milliseconds>(timeout_, milliseconds(1000));
            if (!request.finished_within(static_cast<DWORD>(bound.count()))) {
                end_request(request, false, "чтение");
                ended = true;
            }
        }
        DWORD got = 0;
        if (!calls_->result(handle_, overlapped, &got, FALSE) && !ended) fail("чтение", GetLastError());
        std::copy_n(request.bytes.begin(), std::min<std::size_t>(got, count), into);
        return got;
    }

    // Returns when data may have arrived or the time is up; the caller looks at the queue.
    void wait_for_data(milliseconds left) {
        if (!wait_for_events_) {
            Sleep(1);
            return;
        }
        Request& request = requests_->wait;
        OVERLAPPED* overlapped = request.start();
        if (calls_->wait_event(handle_, &request.events, overlapped)) return;
        const DWORD code = GetLastError();
        if (code != ERROR_IO_PENDING) {
            if (!polling_allowed_) fail("ожидание данных", code);
            wait_for_events_ = false;
            return;
        }
        if (!request.finished_within(static_cast<DWORD>(left.count()))) {
            end_request(request, true, "ожидание данных");
            return;
        }
        DWORD ignored = 0;
        if (calls_->result(handle_, overlapped, &ignored, FALSE)) return;
        const DWORD failed = GetLastError();
        // Wine ends every wait on a port without modem lines that way: the queue is looked
        // at next, and a short pause keeps such a port from being asked in a tight loop.
        if (!polling_allowed_) fail("ожидание данных", failed);
        Sleep(1);
    }

    // Ends a pending request whose time is up, or loses the port: CancelIoEx (and for a
    // WaitCommEvent a new event mask, which ends it at once where the driver keeps to the
    // documentation), then PurgeComm's aborts for what a driver keeps past a cancel. The
    // result of an ended request can be read afterwards.
    void end_request(Request& request, bool event_wait, const std::string& what) {
        if (event_wait) calls_->set_mask(handle_, EV_RXCHAR);
        calls_->cancel(handle_, &request.overlapped);
        if (request.finished_within(END_STEP_MS)) return;
        calls_->purge(handle_, PURGE_RXABORT | PURGE_TXABORT);
        if (request.finished_within(END_STEP_MS)) return;
        // The driver keeps the request: its OVERLAPPED, event and buffer stay allocated for
        // whenever it finishes (a deliberate leak, once per lost port), and the handle goes.
        static_cast<void>(requests_.release());
        close_handle();
        throw port_failure(Kind::Closed, device_,
                           what + ": драйвер не завершил отменённый запрос за " +
                               text::in_milliseconds(milliseconds(2 * END_STEP_MS)) + ", порт закрыт");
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

    void close_handle() noexcept {
        calls_->close(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        requests_.reset();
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
    const bool polling_allowed_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::unique_ptr<Requests> requests_;
    bool wait_for_events_ = true;
    DWORD receive_faults_ = 0;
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
