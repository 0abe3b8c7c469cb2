// The transport on WinHTTP (Windows): the system's own HTTPS client, with its certificate
// checks against the Windows trust store as they stand by default, the user's proxy as
// Internet Options give it, and the user's Windows logon for a proxy that asks for it.
// The rules of an answer live in ResponseReader; this file drives WinHTTP and hands it
// the status, the header lines and each body read.
#include "base/wide_text_win.h"

#include <winhttp.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/layout.h"
#include "base/details.h"
#include "updates/response_reader.h"
#include "updates/system_proxy/system_proxy.h"
#include "updates/system_proxy/winhttp_faults_win.h"
#include "updates/transport.h"
#include "updates/transport_shared.h"

namespace lumivane {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A WinHTTP handle, closed when left.
class Handle {
public:
    explicit Handle(HINTERNET handle) : handle_(handle) {}
    ~Handle() {
        if (handle_) WinHttpCloseHandle(handle_);
    }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

// The log line of such a fault, with the call and its code as the detail.
constexpr std::string_view REQUEST_FAILED = "Запрос к сайту обновлений через WinHTTP не выполнен.";

// A WinHTTP call that fails is a fault of the operating system during the request; the
// call and its code go to the log, where support tells a certificate from a proxy or a
// name lookup.
struct SystemFault {
    const char* call;
    DWORD code;
};

void require(BOOL done, const char* call) {
    if (!done) throw SystemFault{call, GetLastError()};
}

void set_number(HINTERNET handle, DWORD option, DWORD value) {
    require(WinHttpSetOption(handle, option, &value, sizeof value), "WinHttpSetOption");
}

// WinHTTP takes a proxy as "host:port" and always speaks plain HTTP to it, asking it with
// CONNECT for the tunnel to the site. It has no SOCKS, so such a route goes direct.
std::wstring winhttp_proxy(const ProxyRoute& route) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (route.proxy.starts_with(scheme)) return wide_from_utf8(route.proxy.substr(scheme.size()));
    }
    transport_shared::log_line("Прокси " + route.proxy +
                               " из параметров Windows не поддерживается (SOCKS), сайт обновлений запрашивается "
                               "без прокси.");
    return {};
}

// The proxy logon schemes that use the user's Windows logon, in WinHTTP's order of
// preference; Basic and Digest would need a password, which the program never asks for.
DWORD logon_scheme(DWORD supported) {
    for (const DWORD scheme : {DWORD{WINHTTP_AUTH_SCHEME_NEGOTIATE}, DWORD{WINHTTP_AUTH_SCHEME_NTLM}})
        if (supported & scheme) return scheme;
    return 0;
}

// The header block as WinHTTP keeps it: the status line and one header a line.
std::string raw_headers(HINTERNET request) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) throw SystemFault{"WinHttpQueryHeaders", GetLastError()};
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    require(WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, text.data(),
                                &size, WINHTTP_NO_HEADER_INDEX),
            "WinHttpQueryHeaders");
    text.resize(size / sizeof(wchar_t));
    return utf8_from_wide(text);
}

DWORD status_of(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    require(WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX),
            "WinHttpQueryHeaders");
    return status;
}

}  // namespace

void NoRedirect::apply(void* handle) {
    set_number(static_cast<HINTERNET>(handle), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
}

struct Transport::Opener {
    Clock clock;
    milliseconds wait_limit{WAIT_LIMIT};
    std::uint16_t site_port = 0;
    SystemProxyLookup system_proxy;
    bool proxy_chosen = false;
    std::wstring proxy;  // "host:port", or empty for a direct connection

    Opener(Clock clock_in, milliseconds wait_limit_in, std::uint16_t site_port_in, SystemProxyLookup system_proxy_in = {})
        : clock(std::move(clock_in)),
          wait_limit(wait_limit_in),
          site_port(site_port_in),
          system_proxy(std::move(system_proxy_in)) {
        if (!system_proxy) {
            system_proxy = [limit = wait_limit](const ProxyQuery& query) {
                return system_proxy_route(query, limit, transport_shared::log_line);
            };
        }
#ifdef LUMIVANE_DEV_SITE
        site_port = transport_shared::dev_site_port(site_port);
#endif
    }

    // Once per Transport, when its first request is about to be sent (automatic detection
    // may wait on the network itself).
    void choose_proxy_once() {
        if (proxy_chosen) return;
        proxy_chosen = true;
        if (const auto route = system_proxy(transport_shared::release_host_query()); route && !route->is_direct())
            proxy = winhttp_proxy(*route);
#ifdef LUMIVANE_DEV_SITE
        // Dev build: without a proxy of the user's, the release host is reached through the
        // local release site's tunnel on loopback, which WinHTTP asks like any proxy; the
        // site's certificate must then pass WinHTTP's own checks for the release host, so
        // the dev CA has to be trusted by the Windows the program runs on. A proxy of the
        // user's carries the request itself and must reach the site on its own.
        if (proxy.empty()) {
            proxy = wide_from_utf8(std::string(LUMIVANE_DEV_SITE_ADDRESS) + ":" + std::to_string(site_port));
        }
#endif
    }

    // A session of its own for every request, so that no connection, cookie or logon
    // outlives it.
    Handle open_session() const {
        const std::wstring agent = wide_from_utf8("ESP32-Lumivane-Flasher/" + std::string(APP_VERSION));
        Handle session(proxy.empty() ? WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                                   WINHTTP_NO_PROXY_BYPASS, 0)
                                     : WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                                   WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) throw SystemFault{"WinHttpOpen", GetLastError()};
        // Name resolution, connecting, sending and every wait for data.
        const int wait = static_cast<int>(std::clamp<long long>(wait_limit.count(), 1, 0x7fffffff));
        require(WinHttpSetTimeouts(session.get(), wait, wait, wait, wait), "WinHttpSetTimeouts");
        return session;
    }
};

Transport::Transport() {
    opener = std::make_unique<Opener>([] { return steady_clock::now(); }, WAIT_LIMIT, 0);
    deadline = opener->clock() + FETCH_DEADLINE;
}

#ifdef LUMIVANE_TEST_SEAMS
Transport::Transport(Seams seams) {
    Clock clock = seams.clock ? std::move(seams.clock) : Clock([] { return steady_clock::now(); });
    opener = std::make_unique<Opener>(std::move(clock), seams.wait_limit, seams.site_port, std::move(seams.system_proxy));
    deadline = opener->clock() + FETCH_DEADLINE;
}
#endif

Transport::~Transport() = default;

Bytes Transport::request(const std::string& url, std::uint64_t limit, const Emit& emit,
                         std::optional<std::uint64_t> expected_size) {
    transport_shared::check_connections_allowed();
    const RequestTarget target = request_target(url);
    ResponseReader reader(limit, expected_size, emit, [this] { return opener->clock() > deadline; });
    // The deadline is tested before each read of the body; one wait limit past it, a
    // request ends before it is even sent, so that a fetch cannot run on much longer.
    const auto past_deadline = [this] { return opener->clock() > deadline + opener->wait_limit; };
    try {
        if (past_deadline()) throw UpdateError(std::string(messages::DEADLINE));
        opener->choose_proxy_once();
        const Handle session = opener->open_session();
        const Handle connection(WinHttpConnect(session.get(), wide_from_utf8(target.host).c_str(),
                                               INTERNET_DEFAULT_HTTPS_PORT, 0));
        if (!connection) throw SystemFault{"WinHttpConnect", GetLastError()};
        const Handle request(WinHttpOpenRequest(connection.get(), L"GET", wide_from_utf8(target.path).c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (!request) throw SystemFault{"WinHttpOpenRequest", GetLastError()};
        NoRedirect::apply(request.get());
        // The wait for the answer's status and headers has a limit of its own (90 s unless
        // set); it is one wait for data like any other.
        set_number(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT,
                   static_cast<DWORD>(std::clamp<long long>(opener->wait_limit.count(), 1, 0x7fffffff)));
        set_number(request.get(), WINHTTP_OPTION_DISABLE_FEATURE,
                   WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE);
        // No logon is offered to anyone unless a proxy asks for one (below).
        set_number(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
        // Exactly our three headers besides Host: WinHTTP sends the agent as User-Agent and
        // adds nothing else while keep-alive, cookies and decompression are off.
        require(WinHttpAddRequestHeaders(request.get(), L"Cache-Control: no-cache, no-store\r\nAccept-Encoding: identity",
                                         static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE),
                "WinHttpAddRequestHeaders");

        bool logon_offered = false;
        for (;;) {
            require(WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0),
                    "WinHttpSendRequest");
            require(WinHttpReceiveResponse(request.get(), nullptr), "WinHttpReceiveResponse");
            if (opener->proxy.empty() || status_of(request.get()) != HTTP_STATUS_PROXY_AUTH_REQ) break;
            // The proxy wants a logon. Only the user's own Windows logon is offered, once,
            // through WinHTTP's automatic logon: no password is asked for or stored, and it
            // goes to the proxy alone (the site is reached through the tunnel after it).
            DWORD supported = 0, first = 0, target_kind = 0;
            const DWORD scheme = WinHttpQueryAuthSchemes(request.get(), &supported, &first, &target_kind)
                                     ? logon_scheme(supported)
                                     : 0;
            if (logon_offered || scheme == 0 || target_kind != WINHTTP_AUTH_TARGET_PROXY)
                throw SystemFault{"WinHttpQueryAuthSchemes", ERROR_WINHTTP_LOGIN_FAILURE};
            logon_offered = true;
            set_number(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW);
            require(WinHttpSetCredentials(request.get(), WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr),
                    "WinHttpSetCredentials");
        }
        if (past_deadline()) throw UpdateError(std::string(messages::DEADLINE));

        const std::string headers = raw_headers(request.get());
        for (std::size_t start = 0; start < headers.size();) {
            const std::size_t end = std::min(headers.find("\r\n", start), headers.size());
            const std::string_view line = std::string_view(headers).substr(start, end - start);
            if (!line.empty()) reader.on_header_line(line);
            start = end + 2;
        }
        reader.on_headers_end();

        std::vector<char> buffer(MAX_READ);
        for (;;) {
            const auto wanted = static_cast<DWORD>(std::min<std::uint64_t>(reader.next_read_size(), buffer.size()));
            if (wanted == 0) break;  // an error body with every byte that will be judged
            DWORD got = 0;
            require(WinHttpReadData(request.get(), buffer.data(), wanted, &got), "WinHttpReadData");
            if (got == 0) break;
            if (!reader.on_body(std::string_view(buffer.data(), got))) break;
        }
    } catch (const SystemFault& fault) {
        // A network fault, a time-out, the TLS handshake or the certificate check: WinHTTP
        // reports them all as failed calls. The user reads the network message; the log
        // keeps which it was.
        transport_shared::log_line(text::with_details(REQUEST_FAILED, winhttp_fault(fault.call, fault.code)));
        reader.fail_transfer();
    }
    // The request's handles are closed by now, on every path.
    return reader.finish();
}

}  // namespace lumivane
