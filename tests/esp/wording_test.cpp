// What the user reads of a failure: counts that agree with their nouns, one form for a
// sentence and its detail, and advice that fits the failure and the step it happened in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "esp/esp_error.h"
#include "esp/failure_texts.h"
#include "esp/manual_reset.h"
#include "serial/port_failures.h"
#include "base/counts.h"
#include "base/details.h"

namespace lumivane {
namespace {

using esp::BootEvidence;
using esp::EspError;
using esp::Step;
using Kind = EspError::Kind;

const std::string NBSP = "\u00A0";

TEST(Counts, TheNounAgreesWithTheLastDigitsAndLongNumbersAreGrouped) {
    struct Case {
        std::uint64_t number;
        std::string bytes;
        std::string attempts;
    };
    const Case cases[] = {
        {0, "0 байт", "0 попыток"},
        {1, "1 байт", "1 попытка"},
        {2, "2 байта", "2 попытки"},
        {4, "4 байта", "4 попытки"},
        {5, "5 байт", "5 попыток"},
        {11, "11 байт", "11 попыток"},
        {12, "12 байт", "12 попыток"},
        {14, "14 байт", "14 попыток"},
        {21, "21 байт", "21 попытка"},
        {22, "22 байта", "22 попытки"},
        {111, "111 байт", "111 попыток"},
        {3072, "3072 байта", "3072 попытки"},
        {10000, "10" + NBSP + "000 байт", "10" + NBSP + "000 попыток"},
        {65535, "65" + NBSP + "535 байт", "65" + NBSP + "535 попыток"},
        {4194304, "4" + NBSP + "194" + NBSP + "304 байта", "4" + NBSP + "194" + NBSP + "304 попытки"},
        {16777216, "16" + NBSP + "777" + NBSP + "216 байт", "16" + NBSP + "777" + NBSP + "216 попыток"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(text::count(c.number, text::nouns::BYTE), c.bytes);
        EXPECT_EQ(text::count(c.number, text::nouns::ATTEMPT), c.attempts);
    }
    EXPECT_EQ(text::count(1, text::nouns::FRAME), "1 кадр");
    EXPECT_EQ(text::count(3, text::nouns::LEVEL), "3 уровня");
    EXPECT_EQ(text::count(10000, text::nouns::LEVEL), "10" + NBSP + "000 уровней");
    EXPECT_EQ(text::grouped(1234567890), "1" + NBSP + "234" + NBSP + "567" + NBSP + "890");
}

TEST(Counts, TimeOutsReadInGroupedMilliseconds) {
    using std::chrono::milliseconds;
    EXPECT_EQ(text::in_milliseconds(milliseconds(0)), "0 мс");
    EXPECT_EQ(text::in_milliseconds(milliseconds(5000)), "5000 мс");
    EXPECT_EQ(text::in_milliseconds(milliseconds(150000)), "150" + NBSP + "000 мс");
    EXPECT_EQ(text::in_milliseconds(std::chrono::seconds(15)), "15" + NBSP + "000 мс");
}

TEST(Details, FollowTheSentenceOnALineOfTheirOwn) {
    EXPECT_EQ(text::with_details("Порт занят.", "открытие: Device busy"), "Порт занят.\nПодробности: открытие: Device busy");
    EXPECT_EQ(text::with_details("Порт занят.", ""), "Порт занят.");
    const EspError esp(Kind::Timeout, "Модуль перестал отвечать.", "нет ответа на READ_REG за 3000 мс");
    EXPECT_EQ(std::string(esp.what()), "Модуль перестал отвечать.\nПодробности: нет ответа на READ_REG за 3000 мс");
    const auto port = serial::port_failure(serial::SerialError::Kind::Busy, "COM3", "открытие: отказано в доступе");
    EXPECT_EQ(std::string(port.what()), port.sentence() + "\nПодробности: открытие: отказано в доступе");
}

// Every text of the bootloader client the user may read about a failure or a wait: each
// kind in each step, each diagnosis of a failed connection, and what a port without modem
// lines asks for.
std::vector<std::string> client_texts() {
    const Kind kinds[] = {Kind::Connect,   Kind::Timeout,     Kind::Protocol, Kind::Command,
                          Kind::Integrity, Kind::Unsupported, Kind::Argument, Kind::Port};
    const Step steps[] = {Step::Unknown,    Step::Connect,  Step::ChipQuery,  Step::StubStart,   Step::FlashAttach,
                          Step::BaudChange, Step::FlashRead, Step::FlashWrite, Step::FlashVerify, Step::Reset};
    std::vector<std::string> texts;
    for (const Kind kind : kinds)
        for (const Step step : steps) texts.push_back(esp::failure_sentence(kind, step));
    for (const auto evidence : {BootEvidence::Nothing, BootEvidence::Unreadable, BootEvidence::FirmwareStarted,
                                BootEvidence::ReadableText, BootEvidence::DownloadModeSilent})
        texts.push_back(esp::connect_failure_sentence(evidence, 3));
    texts.push_back(esp::manual_bootloader_advice("COM3", "x"));
    texts.push_back(esp::manual_bootloader_prompt(1, 3, std::chrono::seconds(5)));
    texts.push_back(esp::manual_restart_advice("COM3", "x", true));
    texts.push_back(esp::manual_restart_advice("COM3", "x", false));
    texts.push_back(esp::manual_restart_prompt());
    return texts;
}

// One name for each thing: the reset button is "EN (RST)", the chip's mode for writing is the
// "режим прошивки" ("загрузка" is the site's download, "загрузчик" an image of the kit), and
// the bridge is the "адаптер USB-UART".
TEST(Terms, OneNameForTheButtonTheModeAndTheAdapter) {
    for (const std::string& text : client_texts()) {
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find("загруз"), std::string::npos);
        EXPECT_EQ(text.find("EN/"), std::string::npos);
        EXPECT_EQ(text.find("мост"), std::string::npos);
        for (std::size_t at = text.find("EN"); at != std::string::npos; at = text.find("EN", at + 1))
            EXPECT_EQ(text.compare(at, 8, "EN (RST)"), 0);
        if (text.find("USB-UART") != std::string::npos) {
            EXPECT_NE(text.find("адаптер"), std::string::npos);
        }
    }
}

// The error dialog ends every failure with the window's fixed connection advice, which spells
// the BOOT and EN sequence: a failure names the buttons where it calls for them and leaves the
// sequence to that paragraph. Where the program itself waits for the buttons (a port without
// modem lines), it spells the whole of it, in the order the board needs: BOOT held, EN pressed
// briefly, then BOOT let go (or the final reset would enter the download mode again).
TEST(BootAdvice, FailuresNameTheButtonsAndTheWaitsSpellTheSequence) {
    const std::string steps = "удерживайте кнопку BOOT, кратко нажмите EN (RST), затем отпустите BOOT";
    const std::string buttons = "кнопками BOOT и EN (RST)";
    struct Case {
        const char* name;
        std::string text;
        bool names_buttons;
        bool spells_sequence;
    };
    const Case cases[] = {
        {"silent chip", esp::connect_failure_sentence(BootEvidence::Nothing, 3), false, false},
        {"firmware started", esp::connect_failure_sentence(BootEvidence::FirmwareStarted, 3), true, false},
        {"text instead of an answer", esp::connect_failure_sentence(BootEvidence::ReadableText, 3), true, false},
        {"unreadable answer", esp::connect_failure_sentence(BootEvidence::Unreadable, 3), false, false},
        {"download mode but no answer", esp::connect_failure_sentence(BootEvidence::DownloadModeSilent, 3), false, false},
        {"no answer to connecting", esp::failure_sentence(Kind::Connect, Step::Connect), false, false},
        {"no answer while reading", esp::failure_sentence(Kind::Timeout, Step::FlashRead), false, false},
        {"no modem lines, in the log", esp::manual_bootloader_advice("COM3", "x"), false, true},
        {"no modem lines, while waiting", esp::manual_bootloader_prompt(2, 3, std::chrono::seconds(5)), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text.find(buttons) != std::string::npos, c.names_buttons) << c.text;
        EXPECT_EQ(c.text.find(steps) != std::string::npos, c.spells_sequence) << c.text;
        if (!c.spells_sequence) {
            EXPECT_EQ(c.text.find("отпустите BOOT"), std::string::npos) << c.text;
        }
    }
    EXPECT_EQ(esp::manual_bootloader_prompt(2, 3, std::chrono::milliseconds(5000)),
              "Переведите модуль в режим прошивки вручную: " + steps + ". Ожидание 5 с, попытка 2 из 3.");
    EXPECT_NE(esp::manual_bootloader_prompt(1, 3, std::chrono::milliseconds(1500)).find("Ожидание 1,5 с"),
              std::string::npos);
}

// Only after a write is there written firmware to start.
TEST(RestartAdvice, SpeaksOfWrittenFirmwareOnlyAfterAWrite) {
    const std::string after = esp::manual_restart_advice("COM3", "линии DTR и RTS: x", true);
    const std::string before = esp::manual_restart_advice("COM3", "линии DTR и RTS: x", false);
    EXPECT_NE(after.find("чтобы запустить записанную прошивку."), std::string::npos) << after;
    EXPECT_EQ(before.find("записан"), std::string::npos) << before;
    EXPECT_NE(before.find("вышел из режима прошивки"), std::string::npos) << before;
    EXPECT_TRUE(before.ends_with("\nПодробности: линии DTR и RTS: x")) << before;
}

TEST(ConnectAdvice, FitsWhatTheChipShowed) {
    const std::string silent = esp::connect_failure_sentence(BootEvidence::Nothing, 3);
    // The port opened: the adapter, its driver and a data cable are there. A DevKit takes its
    // power over that cable; a module with its own adapter needs its own supply.
    EXPECT_EQ(silent.find("драйвер"), std::string::npos) << silent;
    EXPECT_EQ(silent.find("зарядки"), std::string::npos) << silent;
    EXPECT_NE(silent.find("COM1"), std::string::npos) << silent;
    EXPECT_NE(silent.find("DevKit получает его по тому же кабелю USB"), std::string::npos) << silent;
    EXPECT_NE(silent.find("отдельным адаптером USB-UART нужно собственное питание 3,3 В и общий GND"), std::string::npos)
        << silent;
    EXPECT_EQ(silent.rfind("Модуль не ответил (попыток: 3).", 0), 0u) << silent;
    // The ROM's own text came back over the cable: the line towards the chip is the suspect,
    // a wire on a separate adapter, whatever else hangs on RX0 on a DevKit.
    const std::string deaf = esp::connect_failure_sentence(BootEvidence::DownloadModeSilent, 3);
    EXPECT_NE(deaf.find("отдельный адаптер USB-UART, проверьте провод TX адаптера → RX0 (GPIO3) и общий GND"),
              std::string::npos)
        << deaf;
    EXPECT_NE(deaf.find("на плате DevKit отключите всё, что подключено к выводу RX0 (GPIO3)"), std::string::npos) << deaf;
    EXPECT_EQ(deaf.find("другой кабель"), std::string::npos) << deaf;
    // The ROM said it ran the flash: a firmware start. Text without that line may as well be
    // another device on a wrongly chosen port.
    const std::string started = esp::connect_failure_sentence(BootEvidence::FirmwareStarted, 3);
    EXPECT_NE(started.find("запускалась прошивка из flash"), std::string::npos) << started;
    EXPECT_EQ(started.find("другого устройства"), std::string::npos) << started;
    const std::string text = esp::connect_failure_sentence(BootEvidence::ReadableText, 3);
    EXPECT_NE(text.find("запустилась прошивка из flash или выбран порт другого устройства"), std::string::npos) << text;
    EXPECT_EQ(esp::connect_failure_sentence(BootEvidence::Nothing, 1).rfind("Модуль не ответил (попыток: 1).", 0), 0u);
}

// Connecting, the chip queries, the stub and the flash attach always run at 115200: the speed
// list helps only from the switch to the chosen speed on. The list has no label, so the
// sentence says where it is; choosing 115200 itself is the error dialog's paragraph.
TEST(SpeedAdvice, OnlyFromTheSpeedSwitchOnAndWhereTheListIs) {
    const Kind kinds[] = {Kind::Connect,   Kind::Timeout,     Kind::Protocol, Kind::Command,
                          Kind::Integrity, Kind::Unsupported, Kind::Argument, Kind::Port};
    struct StepCase {
        Step step;
        bool at_chosen_speed;
    };
    const StepCase steps[] = {
        {Step::Unknown, false},    {Step::Connect, false},   {Step::ChipQuery, false},
        {Step::StubStart, false},  {Step::FlashAttach, false}, {Step::BaudChange, true},
        {Step::FlashRead, true},   {Step::FlashWrite, true}, {Step::FlashVerify, true},
        {Step::Reset, false},
    };
    // The kinds whose cause can be the line's speed: lost, garbled or damaged data.
    auto speed_matters = [](Kind kind) {
        return kind == Kind::Timeout || kind == Kind::Port || kind == Kind::Protocol || kind == Kind::Integrity;
    };
    const std::string where = " Скорость 115200 выбирается в списке справа от «Обновить».";
    for (const Kind kind : kinds) {
        for (const auto& s : steps) {
            const std::string sentence = esp::failure_sentence(kind, s.step);
            SCOPED_TRACE(sentence);
            const bool advised = sentence.find("115200") != std::string::npos;
            EXPECT_EQ(advised, s.at_chosen_speed && speed_matters(kind));
            if (advised) {
                EXPECT_TRUE(sentence.ends_with(where));
            }
            EXPECT_EQ(sentence.find("выберите скорость"), std::string::npos);
        }
    }
    for (const auto evidence : {BootEvidence::Nothing, BootEvidence::Unreadable, BootEvidence::FirmwareStarted,
                                BootEvidence::ReadableText, BootEvidence::DownloadModeSilent})
        EXPECT_EQ(esp::connect_failure_sentence(evidence, 3).find("115200"), std::string::npos);
}

TEST(PortAdvice, TheMissingPortNamesTheBridgesAndTheRefreshStep) {
    const std::string missing = serial::port_failure(serial::SerialError::Kind::Missing, "COM3", "x").sentence();
#ifdef _WIN32
    for (const char* bridge : {"CP210x", "CH340", "CH9102", "FTDI"}) EXPECT_NE(missing.find(bridge), std::string::npos) << bridge;
#else
    // Linux has the bridges' drivers: the cable and brltty are what to check there.
    for (const char* piece : {"кабелем USB с передачей данных", "«sudo apt remove brltty»"})
        EXPECT_NE(missing.find(piece), std::string::npos) << piece;
    EXPECT_EQ(missing.find("драйвер"), std::string::npos) << missing;
#endif
    EXPECT_NE(missing.find(". Затем нажмите «Обновить»"), std::string::npos) << missing;
    const std::string lost = serial::port_failure(serial::SerialError::Kind::Io, "COM3", "x").sentence();
    EXPECT_NE(lost.find("Отключите кабель USB модуля от компьютера и подключите снова"), std::string::npos) << lost;
    const std::string refused =
        serial::port_failure(serial::SerialError::Kind::Negotiation, "rfc2217://127.0.0.1:4000", "x").sentence();
    EXPECT_NE(refused.find("не сервер порта RFC 2217 или сервер отклонил"), std::string::npos) << refused;
}

}  // namespace
}  // namespace lumivane
