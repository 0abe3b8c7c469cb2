// The failures a user meets with a module and its cable, each made by the virtual module (a
// fault of its board or wiring, a port held by another client, a port nobody serves) and each
// checked for the sentence the user reads: what happened and what to do, then the technical
// detail on a line of its own.
#include <gtest/gtest.h>

#include <functional>

#include "module_fixture.h"
#include "serial/tcp_socket.h"
#include "test_image.h"

namespace lumivane::esp {
namespace {

using namespace testing;
using virtual_module::Options;

// The installer's number of connection attempts.
constexpr int ATTEMPTS = 3;

// How far run_until carries a session before it returns. Each fault case stops at the step where
// its failure is expected to surface, so no later step runs against a module that has already
// failed.
enum class Until { Connected, StubStarted, WrittenAndVerified };

// The steps build on each other: connect with the installer's three attempts, start the stub,
// attach the flash, write one application image at 0x10000 and verify it. The function returns as
// soon as the chosen stage is reached, and any EspError from a step goes out to the caller's
// catch.
void run_until(Module& m, Until until) {
    auto rom = m.connect(ATTEMPTS);
    if (until == Until::Connected) return;
    auto stub = rom->run_stub();
    if (until == Until::StubStarted) return;
    stub->attach_flash();
    Bytes image = application_image("2.6.3", 20000);
    FlashImage firmware{0x10000, image};
    // std::span(&firmware, 1) presents the single image as a one-element list, and the empty
    // braces value-initialize the settings argument.
    stub->write_images(std::span(&firmware, 1), {});
    stub->verify_images(std::span(&firmware, 1), {});
}

// Checks all four parts of what the user reads: the kind, the exact sentence, a fragment of the
// detail and the joined what() text. The detail is matched only as a substring because it may hold
// more than the fragment a case names. what() must be the sentence, a newline, the "Подробности: "
// label and then the whole detail.
void expect_words(const EspError& e, EspError::Kind kind, const std::string& sentence, const std::string& detail) {
    // Streaming e.what() makes a wrong kind print the full message, so the mismatch can be read at
    // once.
    EXPECT_EQ(e.kind(), kind) << e.what();
    EXPECT_EQ(e.sentence(), sentence);
    EXPECT_NE(e.detail().find(detail), std::string::npos) << e.detail();
    EXPECT_EQ(std::string(e.what()), sentence + "\nПодробности: " + e.detail());
}

// Each case turns on one fault flag over the default options and runs only as far as the step
// where that fault should show.
TEST(UserFailures, BoardAndWiringFaultsAreToldInTheUsersWords) {
    struct Case {
        const char* name;
        std::function<void(Options&)> fault;
        Until until;
        EspError::Kind kind;
        const char* sentence;
        const char* detail;
    };
    const Case cases[] = {
        {"no power, or a charge-only cable", [](Options& o) { o.unpowered = true; }, Until::Connected,
         EspError::Kind::Connect,
         "Модуль не ответил (попыток: 3). Проверьте, что выбран порт этого модуля: если порт в списке один, он "
         "выбирается сам и может оказаться другим устройством, например COM1. Проверьте питание: плата DevKit получает "
         "его по тому же кабелю USB, а модулю с отдельным адаптером USB-UART нужно собственное питание 3,3 В и общий "
         "GND с адаптером. Затем повторите.",
         "после сброса модуль ничего не прислал"},
        {"no automatic entry into the loader", [](Options& o) { o.no_auto_reset = true; }, Until::Connected,
         EspError::Kind::Connect,
         "Модуль не перешёл в режим прошивки (download): после сброса запускалась прошивка из flash (попыток: 3). "
         "Повторите и войдите в режим прошивки кнопками BOOT и EN (RST); если помогает только так, на плате не "
         "работает автоматический вход в этот режим.",
         "boot:0x13 (SPI_FAST_FLASH_BOOT)"},
        {"noise on the line", [](Options& o) { o.line_noise = true; }, Until::Connected, EspError::Kind::Connect,
         "Модуль не ответил (попыток: 3) и прислал нечитаемые символы: похоже на помехи на линии или несовпадение "
         "скорости. Подключите модуль другим, коротким кабелем USB напрямую к компьютеру, без удлинителей и хабов, и "
         "повторите.",
         ", не текст: "},
        {"the chip's RX line open", [](Options& o) { o.no_rx = true; }, Until::Connected, EspError::Kind::Connect,
         "Модуль перешёл в режим прошивки (download), но не ответил на команды (попыток: 3). Его сообщение при сбросе "
         "пришло по этому же кабелю, значит, кабель исправен, а команды до модуля не доходят. Если модуль подключён "
         "через отдельный адаптер USB-UART, проверьте провод TX адаптера → RX0 (GPIO3) и общий GND; на плате DevKit "
         "отключите всё, что подключено к выводу RX0 (GPIO3). Затем повторите.",
         "boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2)) / waiting for download"},
        {"a stub that does not come up", [](Options& o) { o.stub_silent = true; }, Until::StubStarted,
         EspError::Kind::Timeout,
         "Программа записи (stub) не запустилась на модуле. Отключите модуль от USB на несколько секунд, подключите "
         "снова и повторите; если ошибка повторяется, проверьте питание модуля и попробуйте другой кабель USB.",
         "после MEM_END нет приветствия OHAI за 3000 мс"},
        {"a byte that does not take in flash", [](Options& o) { o.write_error = true; }, Until::WrittenAndVerified,
         EspError::Kind::Integrity,
         "Содержимое flash после записи не совпало с образом. Обеспечьте модулю стабильное питание: подключите его "
         "напрямую к компьютеру, а не через USB-хаб без собственного питания. Проверьте кабель USB и повторите "
         "установку. Скорость 115200 выбирается в списке справа от «Обновить».",
         "flash по адресу 0x00010000"},
    };
    for (const auto& c : cases) {
        // The trace labels every failing expectation in this iteration with the case name. Without
        // it, a failure would not say which fault produced it.
        SCOPED_TRACE(c.name);
        Options options = module_options();
        c.fault(options);
        // A fresh Module for each case keeps one case's fault out of the next.
        Module m(options);
        try {
            run_until(m, c.until);
            // Reached only when the whole run succeeded despite the fault, so the case fails
            // instead of passing silently.
            ADD_FAILURE() << "no failure";
        } catch (const EspError& e) {
            expect_words(e, c.kind, c.sentence, c.detail);
        }
    }
}

// Parsing one flag alone must set its own member and leave the other five false. A flag that sets
// the wrong member, or two flags that share a member, fails here.
TEST(UserFailures, EachBoardFaultHasItsOwnOption) {
    const std::pair<const char*, bool Options::*> options[] = {
        {"--unpowered", &Options::unpowered},     {"--no-auto-reset", &Options::no_auto_reset},
        {"--line-noise", &Options::line_noise},   {"--no-rx", &Options::no_rx},
        {"--stub-silent", &Options::stub_silent}, {"--write-error", &Options::write_error},
    };
    for (const auto& [flag, chosen] : options) {
        SCOPED_TRACE(flag);
        const Options parsed = virtual_module::parse_options({flag});
        // parsed.*member reads the bool through the pointer-to-member. The expected value is true
        // only for the entry whose member is the one the flag chose.
        for (const auto& [other_flag, member] : options) EXPECT_EQ(parsed.*member, member == chosen) << other_flag;
    }
}

TEST(UserFailures, APortHeldByAnotherClientIsBusyUntilItIsLetGo) {
    Module m;
    // holder keeps the first client connected for as long as it lives, so the bootloader below is
    // the second client.
    auto holder = m.connect();
    SerialBootloader bootloader(std::make_shared<NullLogger>());
    try {
        // The expected error is of kind Port, not Connect: the server closes the connection before
        // RFC 2217 negotiation, so no connection attempt to the chip ever starts.
        bootloader.detect_chip(m.vm.url(), ATTEMPTS);
        ADD_FAILURE() << "connected to a port that another client holds";
    } catch (const EspError& e) {
        expect_words(e, EspError::Kind::Port,
                     "Сетевой порт " + m.vm.url() +
                         " занят: его сервер закрыл подключение, не начав работу, — так бывает, когда порт уже держит "
                         "другая программа. Закройте её и повторите.",
                     "сервер порта закрыл подключение до согласования RFC 2217");
    }
    // Releasing the holder is what the last line relies on: a new connect must now succeed and
    // name the chip.
    holder.reset();
    EXPECT_EQ(m.connect()->chip_name(), "ESP32");
}

TEST(UserFailures, APortThatNobodyServesIsUnavailable) {
    std::uint16_t free_port;
    {
        // Binding to port 0 lets the operating system pick a free port. Its number is recorded and
        // the listener's scope ends before the client connects, so nothing is meant to serve that
        // port.
        serial::TcpListener probe("127.0.0.1", 0);
        free_port = probe.port();
    }
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(free_port);
    SerialBootloader bootloader(std::make_shared<NullLogger>());
    try {
        bootloader.detect_chip(url, ATTEMPTS);
        ADD_FAILURE() << "connected to nothing";
    } catch (const EspError& e) {
        // Only the detail's prefix up to the colon is checked; the text after it is not pinned.
        expect_words(e, EspError::Kind::Port,
                     "Сетевой порт " + url +
                         " недоступен: по этому адресу никто не отвечает. Проверьте адрес порта и убедитесь, что "
                         "сервер запущен, затем повторите.",
                     "подключение не установлено: ");
    }
}

}  // namespace
}  // namespace lumivane::esp
