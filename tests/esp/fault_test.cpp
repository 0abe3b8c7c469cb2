// Injected faults of the virtual module: each ends in a clear error within its time-out, told
// in the user's words, and the port is closed (the module then serves the next client).
#include <gtest/gtest.h>

#include <optional>

#include "module_fixture.h"

namespace lumivane::esp {
namespace {

using namespace testing;
using virtual_module::Fault;
using virtual_module::FaultKind;
using Clock = std::chrono::steady_clock;

// One row per injected fault: the fault the module is built with, the error kind expected, the
// exact sentence compared whole, a fragment searched for in detail() only, and an upper bound on
// the time from just before read_flash to the end of the try.
struct FaultCase {
    const char* name;
    Fault fault;
    EspError::Kind kind;
    const char* sentence;  // what the user reads first
    const char* fragment;  // in the technical detail
    std::chrono::milliseconds within;
};

// Each case builds its own Module, so a fault from one case never reaches the next. A read of 256
// KiB leaves room for a fault placed at packet 3 or after 20000 bytes to strike within the read.
TEST(Faults, EachEndsInAClearErrorWithinItsTimeOut) {
    // Timeout cases are allowed 4500 ms and the integrity and port cases 1500 ms. The three
    // timeout cases share one sentence and one fragment, so only their fault differs.
    const FaultCase cases[] = {
        {"dropped frame", {FaultKind::DropFrame, 0}, EspError::Kind::Timeout,
         "Модуль перестал отвечать во время чтения flash. Проверьте кабель USB и питание модуля и повторите. Скорость 115200 выбирается в списке справа от «Обновить».",
         "нет данных за", std::chrono::milliseconds(4500)},
        {"corrupted frame", {FaultKind::CorruptFrame, 0}, EspError::Kind::Integrity,
         "Данные flash пришли с модуля повреждёнными. Проверьте кабель USB и повторите. Скорость 115200 выбирается в списке справа от «Обновить».",
         "MD5 принятых данных", std::chrono::milliseconds(1500)},
        {"stall", {FaultKind::Stall, 0}, EspError::Kind::Timeout,
         "Модуль перестал отвечать во время чтения flash. Проверьте кабель USB и питание модуля и повторите. Скорость 115200 выбирается в списке справа от «Обновить».",
         "нет данных за", std::chrono::milliseconds(4500)},
        // What a user who presses EN in the middle of a read brings about: the firmware starts.
        {"EN pressed", {FaultKind::PressEn, 3}, EspError::Kind::Timeout,
         "Модуль перестал отвечать во время чтения flash. Проверьте кабель USB и питание модуля и повторите. Скорость 115200 выбирается в списке справа от «Обновить».",
         "нет данных за", std::chrono::milliseconds(4500)},
        {"disconnect", {FaultKind::DisconnectAfter, 20000}, EspError::Kind::Port,
         "Связь с модулем прервалась во время чтения flash. Проверьте кабель USB и питание модуля и повторите. Скорость 115200 выбирается в списке справа от «Обновить».",
         "сервер порта закрыл подключение", std::chrono::milliseconds(1500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the fault is changed; every other setting stays as module_options() gives it.
        auto options = module_options();
        options.fault = c.fault;
        Module m(options);
        {
            // The first connection lives in the inner block, so its port is closed before the
            // second connect below.
            auto rom = m.connect();
            auto stub = rom->run_stub();
            stub->attach_flash();
            // Taken after the stub is running and flash attached, so the bound covers the read
            // alone, not connecting.
            auto started = Clock::now();
            try {
                // ADD_FAILURE records the failure without returning, so the timing check and the
                // second connection still run.
                stub->read_flash(0, 256 * 1024);
                ADD_FAILURE() << "read succeeded";
            } catch (const EspError& e) {
                EXPECT_EQ(e.kind(), c.kind) << e.what();
                EXPECT_EQ(e.sentence(), c.sentence);
                EXPECT_NE(e.detail().find(c.fragment), std::string::npos) << e.what();
            }
            // Checked whether the read threw or not, so a slow success also fails.
            EXPECT_LT(Clock::now() - started, c.within);
        }
        // Faults strike once; the next client is served normally.
        auto again = m.connect();
        // A fresh stub on the same Module; 8192 bytes of 0xFF is what the fixture's flash holds
        // where nothing was written.
        auto stub = again->run_stub();
        EXPECT_EQ(stub->read_flash(0, 8192), Bytes(8192, 0xFF));
    }
}

// One Module serves seven connections in turn; the plan's six entries apply one per connection in
// order, and the seventh connection, past the plan, gets no fault.
TEST(Faults, APlanGivesEachConnectionItsOwnFaultAtItsPacket) {
    auto options = module_options();
    // Built with parse_fault so the plan holds exactly what the same text would give on a command
    // line.
    options.fault_plan = {virtual_module::parse_fault("none"), virtual_module::parse_fault("drop-frame@2"),
                          virtual_module::parse_fault("corrupt-frame@1"), virtual_module::parse_fault("stall@3"),
                          virtual_module::parse_fault("disconnect-after=9000"), virtual_module::parse_fault("mem-end-lost")};
    // An empty kind means the read must succeed; fragment is searched for in what(), that is the
    // sentence and the detail together.
    struct Expected {
        const char* name;
        std::optional<EspError::Kind> kind;
        const char* fragment;
    };
    // Each read asks for five packets of 4 KiB, all within the client's window; the fault
    // strikes the packet its entry names. A dropped packet leaves the client short by one
    // packet: the ones after it still come.
    const Expected connections[] = {
        {"none", std::nullopt, ""},
        {"drop-frame@2", EspError::Kind::Timeout, "получено 16\u00A0384 байта из 20\u00A0480"},
        {"corrupt-frame@1", EspError::Kind::Integrity, "MD5 принятых данных"},
        {"stall@3", EspError::Kind::Timeout, "получено 12\u00A0288 байт из 20\u00A0480"},
        {"disconnect-after=9000", EspError::Kind::Port, "сервер порта закрыл подключение"},
        {"mem-end-lost: the stub starts all the same", std::nullopt, ""},
        {"past the plan: none", std::nullopt, ""},
    };
    Module m(options);
    for (const auto& expected : connections) {
        SCOPED_TRACE(expected.name);
        auto rom = m.connect();
        auto stub = rom->run_stub();
        try {
            // Worked numbers: 5 × 4096 = 20480 bytes. A dropped packet leaves 4 of 5, 16384 bytes;
            // a stall after three packets leaves 12288; disconnect-after=9000 cuts the stream
            // before half of it has come.
            EXPECT_EQ(stub->read_flash(0, 5 * 4096), Bytes(5 * 4096, 0xFF));
            EXPECT_FALSE(expected.kind) << "read succeeded";
        } catch (const EspError& e) {
            // ASSERT here ends the test on an unexpected error, because the next line dereferences
            // expected.kind, which would then be empty.
            ASSERT_TRUE(expected.kind) << e.what();
            EXPECT_EQ(e.kind(), *expected.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(expected.fragment), std::string::npos) << e.what();
        }
    }
}

// Fault text is a kind name, optionally followed by @packet or, for disconnect-after only, =bytes;
// the number not given stays 0.
TEST(Faults, NamesAndPointsOnTheCommandLine) {
    using virtual_module::parse_fault;
    struct Case {
        const char* text;
        FaultKind kind;
        std::uint32_t at_packet;
        std::uint64_t after_bytes;
    };
    const Case good[] = {
        {"none", FaultKind::None, 0, 0},
        {"drop-frame", FaultKind::DropFrame, 0, 0},
        {"corrupt-frame@17", FaultKind::CorruptFrame, 17, 0},
        {"stall@1023", FaultKind::Stall, 1023, 0},
        {"press-en@5", FaultKind::PressEn, 5, 0},
        {"disconnect-after=4096", FaultKind::DisconnectAfter, 0, 4096},
        {"mem-end-cut", FaultKind::MemEndCut, 0, 0},
        {"mem-end-lost", FaultKind::MemEndLost, 0, 0},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        const Fault f = parse_fault(c.text);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.at_packet, c.at_packet);
        EXPECT_EQ(f.after_bytes, c.after_bytes);
    }
    // Refused: an unknown name, an empty, negative or non-numeric number, a number on a kind that
    // takes none, and empty text.
    for (const char* bad : {"drop", "stall@", "stall@-1", "stall@x", "disconnect-after=", "disconnect-after=-5", "mem-end-cut@3", ""})
        EXPECT_THROW(parse_fault(bad), std::invalid_argument) << bad;

    // --fault-plan takes comma-separated fault texts, one per connection, in order.
    const auto plan = virtual_module::parse_options({"--fault-plan", "none,stall@4,disconnect-after=10"}).fault_plan;
    // ASSERT so the indexing below cannot run past a shorter plan.
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[1].kind, FaultKind::Stall);
    EXPECT_EQ(plan[1].at_packet, 4u);
    EXPECT_EQ(plan[2].after_bytes, 10u);
    // An empty entry between two commas is refused like any other bad fault text.
    EXPECT_THROW(virtual_module::parse_options({"--fault-plan", "none,,stall"}), std::invalid_argument);
}

}  // namespace
}  // namespace lumivane::esp
