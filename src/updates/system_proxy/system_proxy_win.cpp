// The current user's proxy settings through WinHTTP: Internet Options' manual proxy and
// bypass list, and for automatic detection or a configuration script the proxy that
// WinHTTP finds for the URL.
#include "base/wide_text_win.h"

#include <winhttp.h>

#include <algorithm>

#include "updates/system_proxy/system_proxy.h"
#include "updates/system_proxy/winhttp_faults_win.h"

namespace lumivane {
namespace {

// WinHTTP hands its texts to the caller, who frees them with GlobalFree.
class WinHttpText {
public:
    explicit WinHttpText(LPWSTR text) : text_(text) {}
    ~WinHttpText() {
        if (text_) GlobalFree(text_);
    }
    WinHttpText(const WinHttpText&) = delete;
    WinHttpText& operator=(const WinHttpText&) = delete;
    std::string utf8() const { return utf8_from_wide(text_); }

private:
    LPWSTR text_;
};

class WinHttpSession {
public:
    explicit WinHttpSession(HINTERNET handle) : handle_(handle) {}
    ~WinHttpSession() {
        if (handle_) WinHttpCloseHandle(handle_);
    }
    WinHttpSession(const WinHttpSession&) = delete;
    WinHttpSession& operator=(const WinHttpSession&) = delete;
    HINTERNET get() const { return handle_; }

private:
    HINTERNET handle_;
};

UserProxySettings read_user_settings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    UserProxySettings settings;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        const DWORD code = GetLastError();
        // No Internet Options at all (a fresh profile): nothing is configured.
        if (code == ERROR_FILE_NOT_FOUND) return settings;
        settings.readable = false;
        settings.failure = winhttp_fault("WinHttpGetIEProxyConfigForCurrentUser", code);
        return settings;
    }
    const WinHttpText script(config.lpszAutoConfigUrl), proxy(config.lpszProxy), bypass(config.lpszProxyBypass);
    settings.auto_detect = config.fAutoDetect != FALSE;
    settings.script_url = script.utf8();
    settings.proxy_list = proxy.utf8();
    settings.bypass_list = bypass.utf8();
    return settings;
}

AutomaticAnswer ask_automatic(const ProxyQuery& query, bool auto_detect, const std::string& script_url,
                              std::chrono::milliseconds wait_limit) {
    AutomaticAnswer answer;
    const WinHttpSession session(WinHttpOpen(L"ESP32-Lumivane-Flasher", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.get()) {
        answer.kind = AutomaticAnswer::Kind::Failed;
        answer.detail = winhttp_fault("WinHttpOpen", GetLastError());
        return answer;
    }
    // Fetching the configuration script waits on the network like any download.
    const int wait = static_cast<int>(std::clamp<long long>(wait_limit.count(), 1, 0x7fffffff));
    WinHttpSetTimeouts(session.get(), wait, wait, wait, wait);

    const std::wstring url = wide_from_utf8(query.url);
    const std::wstring script = wide_from_utf8(script_url);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (auto_detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!script.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    }
    WINHTTP_PROXY_INFO info{};
    BOOL found = WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info);
    // A script server that asks for a login gets the user's Windows credentials on the
    // second try only, as WinHTTP's documentation advises.
    if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        options.fAutoLogonIfChallenged = TRUE;
        found = WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &info);
    }
    if (!found) {
        const DWORD code = GetLastError();
        if (code == ERROR_WINHTTP_AUTODETECTION_FAILED && script.empty()) return answer;  // nothing to detect here
        answer.kind = AutomaticAnswer::Kind::Failed;
        answer.detail = winhttp_fault("WinHttpGetProxyForUrl", code);
        return answer;
    }
    const WinHttpText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        answer.kind = AutomaticAnswer::Kind::Direct;
        return answer;
    }
    answer.kind = AutomaticAnswer::Kind::Proxies;
    answer.proxy_list = proxy.utf8();
    answer.bypass_list = bypass.utf8();
    return answer;
}

}  // namespace

std::optional<ProxyRoute> system_proxy_route(const ProxyQuery& query, std::chrono::milliseconds wait_limit,
                                             const ProxyLog& log) {
    const AutomaticLookup automatic = [wait_limit](const ProxyQuery& q, bool auto_detect, const std::string& script) {
        return ask_automatic(q, auto_detect, script, wait_limit);
    };
    return route_for_user(read_user_settings(), query, automatic, log);
}

}  // namespace lumivane
