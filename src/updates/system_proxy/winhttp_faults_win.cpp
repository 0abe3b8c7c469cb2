#include "updates/system_proxy/winhttp_faults_win.h"

#include <winhttp.h>

#include "base/wide_text_win.h"

namespace lumivane {
namespace {

constexpr struct {
    DWORD code;
    const char* words;
} WORDS[] = {
    {ERROR_WINHTTP_TIMEOUT, "время ожидания ответа истекло"},
    {ERROR_WINHTTP_INTERNAL_ERROR, "внутренняя ошибка WinHTTP"},
    {ERROR_WINHTTP_INVALID_URL, "неверный адрес"},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "имя сервера не найдено (DNS)"},
    {ERROR_WINHTTP_LOGIN_FAILURE, "прокси-сервер не принял вход"},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "запрос отменён"},
    {ERROR_WINHTTP_CANNOT_CONNECT, "не удалось подключиться к серверу"},
    {ERROR_WINHTTP_CONNECTION_ERROR, "соединение с сервером прервано"},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
     "срок действия сертификата сервера истёк или ещё не начался (проверьте дату Windows)"},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "сертификат сервера выдан на другое имя"},
    {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, "сервер требует сертификат клиента"},
    {ERROR_WINHTTP_SECURE_INVALID_CA, "сертификат сервера выдан центром, которому Windows не доверяет"},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, "не удалось проверить, не отозван ли сертификат сервера"},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "сервер ответил не по протоколу HTTP"},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "ошибка защищённого соединения (TLS)"},
    {ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, "ошибка в сценарии настройки прокси"},
    {ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, "не удалось загрузить сценарий настройки прокси"},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, "сертификат сервера недействителен"},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, "сертификат сервера отозван"},
    {ERROR_WINHTTP_SECURE_FAILURE, "сертификат сервера или защищённое соединение не прошли проверку"},
    {ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR, "служба автоматической настройки прокси не ответила"},
    {ERROR_WINHTTP_AUTODETECTION_FAILED, "автоматическое обнаружение прокси не нашло настроек"},
};

}  // namespace

std::optional<std::string> winhttp_code_words(DWORD code) {
    for (const auto& entry : WORDS)
        if (entry.code == code) return std::string(entry.words);
    return std::nullopt;
}

std::string winhttp_fault(const char* call, DWORD code) {
    return std::string(call) + ", код " + std::to_string(code) + ": " +
           winhttp_code_words(code).value_or(windows_error_text(code));
}

}  // namespace lumivane
