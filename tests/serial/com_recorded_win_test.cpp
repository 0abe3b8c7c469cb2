// The Windows port layer against drivers that Wine cannot stand in for: the port's COM calls
// are answered as such drivers answer them (refusing equal Xon and Xoff characters as
// serial.sys does, keeping a cancelled WaitCommEvent, denying access once the device is
// unplugged, reporting an overrun) and recorded, as on Windows itself (no polling).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/com_calls_win.h"
#include "serial/serial_error.h"
#include "serial/serial_port.h"
#include "support/serial_failure.h"

namespace lumivane::serial {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = SerialError::Kind;

HANDLE const DEVICE = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x4C56));

// How the driver treats a WaitCommEvent.
enum class WaitAnswer {
    EndsOnRequest,  // pending until a new mask, a cancel or a purge ends it, as documented
    NeverEnds,      // pending until the test lets it go, whatever the port asks
    FailsAtOnce,    // refused at once with `wait_failure`
};

class RecordedDriver : public ComCalls {
public:
    RecordedDriver() {
        left.DCBlength = sizeof left;
        left.BaudRate = 9600;
        left.ByteSize = 8;
        left.XonChar = 0x11;
        left.XoffChar = 0x13;
        left.XonLim = 2048;
        left.XoffLim = 512;
    }
    ~RecordedDriver() override { let_go(); }

    // --- What the driver answers ----------------------------------------------------------
    DCB left{};  // the state the last program left, until the port sets its own
    WaitAnswer wait_answer = WaitAnswer::EndsOnRequest;
    DWORD wait_failure = 0;
    DWORD mask_failure = 0;     // SetCommMask refused with this code
    DWORD status_failure = 0;   // ClearCommError ...
    DWORD read_failure = 0;     // ReadFile ...
    DWORD write_failure = 0;    // WriteFile ...
    DWORD receive_errors = 0;   // reported once by the next ClearCommError
    std::string incoming;       // bytes queued for the port

    // --- What the port asked for ----------------------------------------------------------
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::vector<DCB> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }

    // Finishes a request the driver kept: the late completion. False when the request's
    // event no longer exists.
    bool let_go() {
        std::unique_lock lock(mutex_);
        if (!kept_) return true;
        OVERLAPPED* request = kept_;
        kept_ = nullptr;
        pending_.erase(request);
        request->Internal = ERROR_OPERATION_ABORTED;
        request->InternalHigh = 0;
        const bool signalled = SetEvent(request->hEvent) != FALSE;
        changed_.notify_all();
        return signalled;
    }

    // --- The calls ------------------------------------------------------------------------
    HANDLE open(const std::wstring&) override {
        note("open");
        return DEVICE;
    }
    BOOL close(HANDLE) override {
        note("close");
        return TRUE;
    }
    BOOL get_state(HANDLE, DCB* state) override {
        std::lock_guard lock(mutex_);
        // Drivers report the state last set.
        *state = states_.empty() ? left : states_.back();
        return TRUE;
    }
    // As serial.sys checks a new state: equal Xon and Xoff characters, or limits beyond its
    // 4 KiB input buffer, are an invalid parameter.
    BOOL set_state(HANDLE, DCB* state) override {
        if (state->XonChar == state->XoffChar || state->XonLim > 4096 || state->XoffLim > 4096) return refuse(87);
        std::lock_guard lock(mutex_);
        states_.push_back(*state);
        log_.push_back("state");
        return TRUE;
    }
    BOOL set_timeouts(HANDLE, COMMTIMEOUTS*) override { return TRUE; }
    BOOL set_mask(HANDLE, DWORD) override {
        if (mask_failure) return refuse(mask_failure);
        note("mask");
        end_waits(WaitAnswer::EndsOnRequest, 0);
        return TRUE;
    }
    BOOL wait_event(HANDLE, DWORD* events, OVERLAPPED* request) override {
        if (wait_answer == WaitAnswer::FailsAtOnce) return refuse(wait_failure);
        *events = 0;
        std::lock_guard lock(mutex_);
        pending_[request] = wait_answer;
        if (wait_answer == WaitAnswer::NeverEnds) kept_ = request;
        return refuse_locked(ERROR_IO_PENDING);
    }
    BOOL clear_error(HANDLE, DWORD* errors, COMSTAT* status) override {
        if (status_failure) return refuse(status_failure);
        std::lock_guard lock(mutex_);
        *errors = receive_errors;
        receive_errors = 0;
        *status = COMSTAT{};
        status->cbInQue = static_cast<DWORD>(incoming.size());
        return TRUE;
    }
    BOOL read(HANDLE, void* into, DWORD size, OVERLAPPED* request) override {
        if (read_failure) return refuse(read_failure);
        std::lock_guard lock(mutex_);
        const DWORD taken = std::min<DWORD>(size, static_cast<DWORD>(incoming.size()));
        std::copy_n(incoming.begin(), taken, static_cast<char*>(into));
        incoming.erase(0, taken);
        return finish(request, 0, taken);
    }
    BOOL write(HANDLE, const void*, DWORD size, OVERLAPPED* request) override {
        if (write_failure) return refuse(write_failure);
        std::lock_guard lock(mutex_);
        return finish(request, 0, size);
    }
    BOOL result(HANDLE, OVERLAPPED* request, DWORD* done, BOOL wait) override {
        std::unique_lock lock(mutex_);
        if (pending_.count(request)) {
            if (!wait) return refuse_locked(ERROR_IO_INCOMPLETE);
            // A driver that keeps the request holds the caller here; the test lets it go.
            changed_.wait_for(lock, 60s, [&] { return !pending_.count(request); });
        }
        *done = static_cast<DWORD>(request->InternalHigh);
        if (request->Internal != 0) return refuse_locked(static_cast<DWORD>(request->Internal));
        return TRUE;
    }
    BOOL cancel(HANDLE, OVERLAPPED*) override {
        note("cancel");
        end_waits(WaitAnswer::EndsOnRequest, ERROR_OPERATION_ABORTED);
        return TRUE;
    }
    BOOL purge(HANDLE, DWORD what) override {
        note(what == (PURGE_RXABORT | PURGE_TXABORT) ? "purge abort" : what == PURGE_RXCLEAR ? "purge input" : "purge");
        end_waits(WaitAnswer::EndsOnRequest, ERROR_OPERATION_ABORTED);
        return TRUE;
    }
    BOOL escape(HANDLE, DWORD function) override {
        const char* name = function == SETDTR ? "SETDTR" : function == CLRDTR ? "CLRDTR" : function == SETRTS ? "SETRTS"
                                                         : function == CLRRTS ? "CLRRTS" : "escape";
        note(name);
        return TRUE;
    }
    BOOL flush(HANDLE) override { return TRUE; }
    // The behaviour of Windows itself.
    bool under_wine() override { return false; }

private:
    void note(const std::string& what) {
        std::lock_guard lock(mutex_);
        log_.push_back(what);
    }
    static BOOL refuse(DWORD code) {
        SetLastError(code);
        return FALSE;
    }
    static BOOL refuse_locked(DWORD code) { return refuse(code); }
    static BOOL finish(OVERLAPPED* request, DWORD code, DWORD done) {
        request->Internal = code;
        request->InternalHigh = done;
        SetEvent(request->hEvent);
        return code == 0 ? TRUE : refuse(code);
    }
    // Ends the pending waits that answer requests so.
    void end_waits(WaitAnswer answer, DWORD code) {
        std::lock_guard lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second != answer) {
                ++it;
                continue;
            }
            it->first->Internal = code;
            it->first->InternalHigh = 0;
            SetEvent(it->first->hEvent);
            it = pending_.erase(it);
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<OVERLAPPED*, WaitAnswer> pending_;
    OVERLAPPED* kept_ = nullptr;
    std::vector<std::string> log_;
    std::vector<DCB> states_;
};

std::unique_ptr<SerialPort> open_on(const std::shared_ptr<RecordedDriver>& driver,
                                    std::chrono::milliseconds timeout = 200ms) {
    auto port = create_local_port(driver);
    port->set_read_timeout(timeout);
    port->open("COM3");
    return port;
}

using testing::serial_failure_of;

// --- The DCB -----------------------------------------------------------------------------

TEST(RecordedDriver, WhatTheLastProgramLeftInTheDcbIsReplacedWhole) {
    const struct {
        const char* name;
        std::function<void(DCB&)> leave;
    } cases[] = {
        {"equal Xon and Xoff", [](DCB& d) { d.XonChar = d.XoffChar = 0x13; }},
        {"both characters zero", [](DCB& d) { d.XonChar = d.XoffChar = 0; }},
        {"limits past the buffer", [](DCB& d) { d.XonLim = d.XoffLim = 0xFFFF; }},
        {"every character and flow control",
         [](DCB& d) {
             d.XonChar = d.XoffChar = 0x7F;
             d.ErrorChar = '?';
             d.fErrorChar = TRUE;
             d.EofChar = 0x1A;
             d.EvtChar = 0x7E;
             d.fOutX = d.fInX = TRUE;
             d.fOutxCtsFlow = d.fOutxDsrFlow = TRUE;
             d.fDtrControl = DTR_CONTROL_HANDSHAKE;
             d.fRtsControl = RTS_CONTROL_TOGGLE;
             d.fNull = d.fAbortOnError = TRUE;
             d.Parity = EVENPARITY;
             d.StopBits = TWOSTOPBITS;
             d.ByteSize = 7;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = std::make_shared<RecordedDriver>();
        c.leave(driver->left);
        auto port = create_local_port(driver);
        port->set_baud_rate(460800);
        ASSERT_NO_THROW(port->open("COM3"));
        ASSERT_FALSE(driver->states().empty());
        const DCB set = driver->states().back();
        EXPECT_EQ(set.BaudRate, 460800u);
        EXPECT_EQ(set.ByteSize, 8);
        EXPECT_EQ(set.Parity, NOPARITY);
        EXPECT_EQ(set.StopBits, ONESTOPBIT);
        EXPECT_EQ(set.XonChar, 0x11);
        EXPECT_EQ(set.XoffChar, 0x13);
        EXPECT_EQ(set.XonLim, 2048);
        EXPECT_EQ(set.XoffLim, 512);
        EXPECT_EQ(set.ErrorChar, 0);
        EXPECT_EQ(set.EofChar, 0);
        EXPECT_EQ(set.EvtChar, 0);
        EXPECT_TRUE(set.fBinary);
        EXPECT_FALSE(set.fParity || set.fOutX || set.fInX || set.fOutxCtsFlow || set.fOutxDsrFlow || set.fErrorChar ||
                     set.fNull || set.fAbortOnError || set.fDsrSensitivity);
        EXPECT_EQ(set.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
        EXPECT_EQ(set.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    }
}

// --- The lines ---------------------------------------------------------------------------

// A rate change applies a whole DCB, whose line fields must say where the lines are now: the
// one read back says where they were at opening.
TEST(RecordedDriver, ARateChangeCarriesThePresentStateOfTheLines) {
    const struct {
        bool dtr, rts;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dtr) + std::to_string(c.rts));
        auto driver = std::make_shared<RecordedDriver>();
        auto port = open_on(driver);
        port->set_lines(c.dtr, c.rts);
        port->set_baud_rate(921600);
        const DCB set = driver->states().back();
        EXPECT_EQ(set.BaudRate, 921600u);
        EXPECT_EQ(set.fDtrControl, static_cast<DWORD>(c.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE));
        EXPECT_EQ(set.fRtsControl, static_cast<DWORD>(c.rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE));
    }
}

// Closing lowers both lines before the handle goes, RTS first, whatever state they were in:
// a board left with EN held low would stay in reset.
TEST(RecordedDriver, ClosingLowersBothLinesRtsFirst) {
    const struct {
        const char* name;
        bool dtr, rts;
    } cases[] = {{"EN held low", false, true}, {"GPIO0 held low", true, false}, {"both raised", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = std::make_shared<RecordedDriver>();
        auto port = open_on(driver);
        port->set_lines(c.dtr, c.rts);
        port->close();
        const auto log = driver->log();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
                  (std::vector<std::string>{"CLRRTS", "CLRDTR", "close"}));
    }
}

// --- Bounded waits -----------------------------------------------------------------------

// Runs the read on a thread of its own: a port that waits without a bound would hold the test.
struct BoundedRead {
    std::size_t got = 0;
    std::optional<SerialError> failure;
    bool returned = false;
    Clock::duration took{};
};

BoundedRead read_within(SerialPort& port, RecordedDriver& driver, std::chrono::seconds bound) {
    BoundedRead outcome;
    auto done = std::async(std::launch::async, [&] {
        const auto started = Clock::now();
        std::uint8_t buffer[64];
        try {
            outcome.got = port.read(buffer, sizeof buffer);
        } catch (const SerialError& e) {
            outcome.failure = e;
        }
        outcome.took = Clock::now() - started;
    });
    outcome.returned = done.wait_for(bound) == std::future_status::ready;
    if (!outcome.returned) {
        driver.let_go();  // so the thread can end
        done.wait();
    }
    return outcome;
}

TEST(RecordedDriver, AWaitThatTheDriverNeverEndsLosesThePortWithinABound) {
    auto driver = std::make_shared<RecordedDriver>();
    driver->wait_answer = WaitAnswer::NeverEnds;
    auto port = open_on(driver, 200ms);
    const BoundedRead read = read_within(*port, *driver, 10s);
    ASSERT_TRUE(read.returned) << "the read waited for the driver without a bound";
    ASSERT_TRUE(read.failure);
    EXPECT_EQ(read.failure->kind(), Kind::Closed) << read.failure->what();
    EXPECT_EQ(read.failure->detail(), "ожидание данных: драйвер не завершил отменённый запрос за 1000 мс, порт закрыт");
    EXPECT_NE(read.failure->sentence().find("прервалась"), std::string::npos);
    EXPECT_LT(read.took, 3s);
    EXPECT_FALSE(port->is_open());
    const auto log = driver->log();
    for (const char* step : {"mask", "cancel", "purge abort", "close"})
        EXPECT_NE(std::find(log.begin(), log.end(), step), log.end()) << step << ": " << ::testing::PrintToString(log);
    // The driver finishes the request late: its OVERLAPPED and event are still there.
    port.reset();
    EXPECT_TRUE(driver->let_go());
}

TEST(RecordedDriver, AWaitThatEndsWhenAskedReturnsAfterTheTimeOut) {
    auto driver = std::make_shared<RecordedDriver>();
    auto port = open_on(driver, 200ms);
    const BoundedRead read = read_within(*port, *driver, 10s);
    ASSERT_TRUE(read.returned);
    EXPECT_FALSE(read.failure) << read.failure->what();
    EXPECT_EQ(read.got, 0u);
    EXPECT_GE(read.took, 190ms);
    EXPECT_LT(read.took, 700ms);
    EXPECT_TRUE(port->is_open());
    const auto log = driver->log();
    EXPECT_EQ(std::find(log.begin(), log.end(), "purge abort"), log.end()) << ::testing::PrintToString(log);
}

// --- Fault classes -----------------------------------------------------------------------

// A driver that cannot wait for events is a fault on Windows, not a reason to poll: each
// pause there lasts a timer tick.
TEST(RecordedDriver, ADriverWithoutEventsIsAFaultNotPolled) {
    {
        SCOPED_TRACE("SetCommMask refused at opening");
        auto driver = std::make_shared<RecordedDriver>();
        driver->mask_failure = ERROR_INVALID_FUNCTION;
        auto port = create_local_port(driver);
        const SerialError e = serial_failure_of([&] { port->open("COM3"); });
        EXPECT_EQ(e.kind(), Kind::Open) << e.what();
        EXPECT_EQ(e.detail().rfind("ожидание событий порта, код 1: ", 0), 0u) << e.detail();
        EXPECT_FALSE(port->is_open());
    }
    {
        SCOPED_TRACE("WaitCommEvent refused at once");
        auto driver = std::make_shared<RecordedDriver>();
        driver->wait_answer = WaitAnswer::FailsAtOnce;
        driver->wait_failure = ERROR_INVALID_PARAMETER;
        auto port = open_on(driver, 300ms);
        const BoundedRead read = read_within(*port, *driver, 10s);
        ASSERT_TRUE(read.returned);
        ASSERT_TRUE(read.failure) << "the read polled and returned " << read.got;
        EXPECT_EQ(read.failure->kind(), Kind::Io) << read.failure->what();
        EXPECT_EQ(read.failure->detail().rfind("ожидание данных, код 87: ", 0), 0u) << read.failure->detail();
        EXPECT_LT(read.took, 100ms);
    }
}

// Several drivers deny every request on the handle of an unplugged device: the link is lost,
// and the port closed so that it can be opened again.
TEST(RecordedDriver, AccessDeniedDuringWorkIsALostLink) {
    const struct {
        const char* name;
        std::function<void(RecordedDriver&)> unplug;
        std::function<void(SerialPort&)> work;
    } cases[] = {
        {"state", [](RecordedDriver& d) { d.status_failure = ERROR_ACCESS_DENIED; },
         [](SerialPort& p) { p.read(8); }},
        {"read",
         [](RecordedDriver& d) {
             d.incoming = "data";
             d.read_failure = ERROR_ACCESS_DENIED;
         },
         [](SerialPort& p) { p.read(8); }},
        {"write", [](RecordedDriver& d) { d.write_failure = ERROR_ACCESS_DENIED; },
         [](SerialPort& p) { p.write(std::vector<std::uint8_t>{1, 2, 3}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = std::make_shared<RecordedDriver>();
        auto port = open_on(driver);
        c.unplug(*driver);
        const SerialError e = serial_failure_of([&] { c.work(*port); });
        EXPECT_EQ(e.kind(), Kind::Closed) << e.what();
        EXPECT_NE(e.detail().find("код 5: "), std::string::npos) << e.detail();
        EXPECT_NE(e.sentence().find("Связь с портом COM3 прервалась"), std::string::npos) << e.sentence();
        EXPECT_FALSE(port->is_open());
    }
}

// Bytes lost on the way in show only later, as a broken answer or none; the driver's report
// of them is kept for the detail of that failure.
TEST(RecordedDriver, ReceiveErrorsAreKeptForTheFailureTheyCause) {
    const struct {
        DWORD errors;
        const char* words;  // empty: none
    } cases[] = {
        {CE_OVERRUN, "драйвер порта сообщил об ошибках приёма: переполнение приёмника адаптера (CE_OVERRUN)"},
        {CE_RXOVER | CE_FRAME,
         "драйвер порта сообщил об ошибках приёма: переполнение входного буфера драйвера (CE_RXOVER), ошибка кадра "
         "(CE_FRAME)"},
        {CE_BREAK, ""},
        {0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errors);
        auto driver = std::make_shared<RecordedDriver>();
        auto port = open_on(driver);
        driver->incoming = "abc";
        driver->receive_errors = c.errors;
        EXPECT_EQ(port->read(8).size(), 3u);
        EXPECT_EQ(port->take_receive_faults(), c.words);
        EXPECT_EQ(port->take_receive_faults(), "") << "reported once";
    }
}

}  // namespace
}  // namespace lumivane::serial
