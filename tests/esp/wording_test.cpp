// What the user reads of a failure: counts that agree with their nouns, one form for a
// sentence and its detail, and advice that fits the failure and the step it happened in.
#include <gtest/gtest.h>

#include <string>

#include "esp/esp_error.h"
#include "esp/failure_texts.h"
#include "serial/port_failures.h"
#include "text/counts.h"
#include "text/details.h"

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

// Every sentence that tells to enter the download mode by hand says all of it, in the order the
// board needs: BOOT held, EN pressed briefly, then BOOT let go (or the final reset would enter
// the download mode again).
TEST(BootAdvice, HoldPressReleaseInThisOrderWhereverItIsGiven) {
    const std::string steps = "удерживайте кнопку BOOT, кратко нажмите EN (RST), затем отпустите BOOT";
    struct Case {
        const char* name;
        std::string sentence;
        bool advises_boot;
    };
    const Case cases[] = {
        {"silent chip", esp::connect_failure_sentence(BootEvidence::Nothing, 3), true},
        {"firmware started", esp::connect_failure_sentence(BootEvidence::FirmwareStarted, 3), true},
        {"unreadable answer", esp::connect_failure_sentence(BootEvidence::Unreadable, 3), true},
        {"download mode but no answer", esp::connect_failure_sentence(BootEvidence::DownloadModeSilent, 3), false},
        {"no answer to connecting", esp::failure_sentence(Kind::Connect, Step::Connect), true},
        {"no answer while reading", esp::failure_sentence(Kind::Timeout, Step::FlashRead), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mentions_boot = c.sentence.find("BOOT") != std::string::npos;
        EXPECT_EQ(mentions_boot, c.advises_boot) << c.sentence;
        if (mentions_boot) {
            EXPECT_NE(c.sentence.find("во время подключения (Connecting) " + steps), std::string::npos) << c.sentence;
        }
    }
}

TEST(ConnectAdvice, FitsWhatTheChipShowed) {
    const std::string silent = esp::connect_failure_sentence(BootEvidence::Nothing, 3);
    // The port opened: the adapter, its driver and a data cable are there.
    EXPECT_EQ(silent.find("драйвер"), std::string::npos) << silent;
    EXPECT_EQ(silent.find("зарядки"), std::string::npos) << silent;
    EXPECT_NE(silent.find("COM1"), std::string::npos) << silent;
    EXPECT_NE(silent.find("3,3 В"), std::string::npos) << silent;
    EXPECT_NE(silent.find("GND"), std::string::npos) << silent;
    EXPECT_EQ(silent.rfind("Модуль не ответил (попыток: 3).", 0), 0u) << silent;
    // The ROM's own text came back over the cable: the line towards the chip is the suspect.
    const std::string deaf = esp::connect_failure_sentence(BootEvidence::DownloadModeSilent, 3);
    EXPECT_NE(deaf.find("GPIO3"), std::string::npos) << deaf;
    EXPECT_EQ(deaf.find("другой кабель"), std::string::npos) << deaf;
    EXPECT_EQ(esp::connect_failure_sentence(BootEvidence::Nothing, 1).rfind("Модуль не ответил (попыток: 1).", 0), 0u);
}

// Connecting, the chip queries, the stub and the flash attach always run at 115200: choosing
// that speed helps only from the switch to the chosen speed on.
TEST(SpeedAdvice, OnlyFromTheSpeedSwitchOn) {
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
    for (const Kind kind : kinds) {
        for (const auto& s : steps) {
            const std::string sentence = esp::failure_sentence(kind, s.step);
            SCOPED_TRACE(sentence);
            const bool advised = sentence.find("115200") != std::string::npos;
            EXPECT_EQ(advised, s.at_chosen_speed && speed_matters(kind));
        }
    }
    for (const auto evidence : {BootEvidence::Nothing, BootEvidence::Unreadable, BootEvidence::FirmwareStarted,
                                BootEvidence::DownloadModeSilent})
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
