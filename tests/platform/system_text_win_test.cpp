// The system's texts on Windows as the user reads them: Russian first where the system has
// its Russian texts (Wine has them; so does a Russian Windows or one with the language pack),
// the display language otherwise; WinHTTP's codes in words of ours; CNG's statuses worded.
#ifdef _WIN32
#include "base/wide_text_win.h"

#include <gtest/gtest.h>

#include <winhttp.h>

#include "updates/system_proxy/winhttp_faults_win.h"

namespace lumivane {
namespace {

// The system's own text of `code` in one language, as FormatMessageW gives it; empty when it
// has none in that language.
std::string system_text_in(DWORD code, DWORD language) {
    wchar_t buffer[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        language, buffer, 512, nullptr);
    std::wstring text(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return utf8_from_wide(text);
}

const DWORD RUSSIAN = MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT);

TEST(WindowsTexts, SystemTextsInRussianWhereTheSystemHasThem) {
    for (const DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_GEN_FAILURE}}) {
        SCOPED_TRACE(code);
        const std::string russian = system_text_in(code, RUSSIAN);
        const std::string expected = russian.empty() ? system_text_in(code, 0) : russian;
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(windows_error_text(code), expected);
    }
    if (system_text_in(ERROR_FILE_NOT_FOUND, RUSSIAN).empty())
        GTEST_SKIP() << "this Windows has no Russian texts: the display language's were checked";
}

TEST(WindowsTexts, ACodeWithoutTextIsNamed) {
    EXPECT_FALSE(windows_message(0x20001234));
    EXPECT_EQ(windows_error_text(0x20001234), "ошибка Windows 536875572");
}

// The codes that tell a certificate from a proxy or a name lookup, whatever the system's
// table holds.
TEST(WindowsTexts, WinHttpFaultsNameTheCallTheCodeAndItsMeaning) {
    const struct {
        const char* call;
        DWORD code;
        const char* detail;
    } cases[] = {
        {"WinHttpSendRequest", ERROR_WINHTTP_NAME_NOT_RESOLVED, "WinHttpSendRequest, код 12007: имя сервера не найдено (DNS)"},
        {"WinHttpSendRequest", ERROR_WINHTTP_SECURE_FAILURE,
         "WinHttpSendRequest, код 12175: сертификат сервера или защищённое соединение не прошли проверку"},
        {"WinHttpSendRequest", ERROR_WINHTTP_CANNOT_CONNECT, "WinHttpSendRequest, код 12029: не удалось подключиться к серверу"},
        {"WinHttpGetProxyForUrl", ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT,
         "WinHttpGetProxyForUrl, код 12167: не удалось загрузить сценарий настройки прокси"},
        {"WinHttpGetProxyForUrl", ERROR_WINHTTP_AUTODETECTION_FAILED,
         "WinHttpGetProxyForUrl, код 12180: автоматическое обнаружение прокси не нашло настроек"},
    };
    for (const auto& c : cases) EXPECT_EQ(winhttp_fault(c.call, c.code), c.detail);
    // Any other code: the system's text.
    EXPECT_EQ(winhttp_fault("WinHttpOpen", ERROR_NOT_ENOUGH_MEMORY),
              "WinHttpOpen, код 8: " + windows_error_text(ERROR_NOT_ENOUGH_MEMORY));
}

// CNG answers with NTSTATUS values, which the system words too.
TEST(WindowsTexts, StatusesOfCngAreWorded) {
    const LONG not_found = static_cast<LONG>(0xC0000225);  // STATUS_NOT_FOUND
    const auto text = windows_status_message(not_found);
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->empty());
    EXPECT_FALSE(windows_status_message(static_cast<LONG>(0xC0FF1234)));
}

}  // namespace
}  // namespace lumivane
#endif
