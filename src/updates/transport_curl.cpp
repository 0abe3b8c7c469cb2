// The transport on libcurl (Linux): the request rules live in ResponseReader, this file
// drives libcurl and hands it each header line and body chunk.
#include "updates/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "core/layout.h"
#include "base/details.h"
#include "updates/response_reader.h"
#include "updates/system_proxy/system_proxy.h"
#include "updates/transport_shared.h"

namespace lumivane {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl не запустилась (curl_global_init)");
    });
}

template <typename Value>
void set_option(CURL* handle, CURLoption option, Value value) {
    if (curl_easy_setopt(handle, option, value) != CURLE_OK)
        throw std::runtime_error("libcurl не принимает параметр " + std::to_string(static_cast<int>(option)));
}

curl_slist* append(curl_slist* list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) {
        curl_slist_free_all(list);
        throw std::bad_alloc();
    }
    return grown;
}

// The URL without its user part. The policy lets only an empty one through ("https://@host"),
// which libcurl would still turn into an empty Authorization header.
std::string without_user_part(const std::string& url) {
    const auto authority = url.find("://");
    if (authority == std::string::npos) return url;
    const auto start = authority + 3;
    const auto end = std::min(url.find_first_of("/?#", start), url.size());
    const auto at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + url.substr(at + 1);
}

// The state of one request while libcurl runs it.
struct Exchange {
    explicit Exchange(ResponseReader reader_in) : reader(std::move(reader_in)) {}
    ResponseReader reader;
    std::exception_ptr failure;  // thrown inside a callback, rethrown after the transfer
    bool stopped_by_us = false;  // an error body has all the bytes that will be judged
    bool connected = false;
    steady_clock::time_point last_activity = steady_clock::now();
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    try {
        exchange.last_activity = steady_clock::now();
        // Trailers of a chunked body come through here too; the reader ignores them.
        exchange.reader.on_header_line(line);
        return size * count;
    } catch (...) {
        exchange.failure = std::current_exception();
        return 0;
    }
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    try {
        exchange.last_activity = steady_clock::now();
        if (!exchange.reader.on_body(std::string_view(data, size * count))) {
            exchange.stopped_by_us = true;
            return 0;
        }
        return size * count;
    } catch (...) {
        exchange.failure = std::current_exception();
        return 0;
    }
}

std::optional<std::string> environment_variable(const std::string& name) {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
}

int on_connected(void* user, char*, char*, int, int) {
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.connected = true;
    exchange.last_activity = steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// One easy handle inside a private multi handle: when both are cleaned up the connection
// is closed, so nothing survives the request.
class RequestHandles {
public:
    explicit RequestHandles(CURL* easy) : easy_(easy), multi_(curl_multi_init()) {
        if (!easy_ || !multi_ || curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
            release();
            throw std::runtime_error("libcurl не смогла создать запрос");
        }
        added_ = true;
    }
    ~RequestHandles() { release(); }
    RequestHandles(const RequestHandles&) = delete;
    RequestHandles& operator=(const RequestHandles&) = delete;
    CURL* easy() const { return easy_; }
    CURLM* multi() const { return multi_; }

private:
    void release() {
        if (added_) curl_multi_remove_handle(multi_, easy_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
        added_ = false;
        easy_ = nullptr;
        multi_ = nullptr;
    }
    CURL* easy_;
    CURLM* multi_;
    bool added_ = false;
};

}  // namespace

void NoRedirect::apply(void* curl_easy) {
    auto* handle = static_cast<CURL*>(curl_easy);
    set_option(handle, CURLOPT_FOLLOWLOCATION, 0L);
    set_option(handle, CURLOPT_MAXREDIRS, 0L);
}

// The configured client: a template handle that every request copies, and the lists it
// points to, which must outlive every copy.
struct Transport::Opener {
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* connect_to = nullptr;
    Clock clock;
    milliseconds wait_limit{WAIT_LIMIT};
    SystemProxyLookup system_proxy;
    bool proxy_chosen = false;

    Opener(Clock clock_in, milliseconds wait_limit_in, [[maybe_unused]] std::uint16_t site_port,
           SystemProxyLookup system_proxy_in = {})
        : clock(std::move(clock_in)), wait_limit(wait_limit_in), system_proxy(std::move(system_proxy_in)) {
        if (!system_proxy) {
            system_proxy = [limit = wait_limit](const ProxyQuery& query) {
                return system_proxy_route(query, limit, transport_shared::log_line);
            };
        }
#ifdef LUMIVANE_DEV_SITE
        site_port = transport_shared::dev_site_port(site_port);
#endif
        try {
            init_curl_once();
            handle = curl_easy_init();
            if (!handle) throw std::runtime_error("libcurl не смогла создать соединение (curl_easy_init)");
            configure(site_port);
        } catch (const std::bad_alloc&) {
            free();
            throw;
        } catch (const std::runtime_error& cause) {
            free();
            transport_shared::client_not_started(cause);
        }
    }
    ~Opener() { free(); }
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;

    void free() {
        if (handle) curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
        curl_slist_free_all(connect_to);
        handle = nullptr;
        headers = nullptr;
        connect_to = nullptr;
    }

    void configure([[maybe_unused]] std::uint16_t site_port) {
        set_option(handle, CURLOPT_PROTOCOLS_STR, "https");
        set_option(handle, CURLOPT_HTTPGET, 1L);
        set_option(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        set_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        NoRedirect::apply(handle);
        // Exactly our three headers besides Host; "Accept:" with no value removes libcurl's own.
        headers = append(headers, "User-Agent: ESP32-Lumivane-Flasher/" + std::string(APP_VERSION));
        headers = append(headers, "Cache-Control: no-cache, no-store");
        headers = append(headers, "Accept-Encoding: identity");
        headers = append(headers, "Accept:");
        set_option(handle, CURLOPT_HTTPHEADER, headers);
        // No decoding: a compressed answer is refused, never unpacked.
        set_option(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        set_option(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        set_option(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(wait_limit.count()));
        set_option(handle, CURLOPT_NOSIGNAL, 1L);
        set_option(handle, CURLOPT_BUFFERSIZE, static_cast<long>(MAX_READ));
        set_option(handle, CURLOPT_FORBID_REUSE, 1L);
        set_option(handle, CURLOPT_FRESH_CONNECT, 1L);
        set_option(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        // A proxy's own answer to CONNECT is not the site's answer.
        set_option(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // The proxy is chosen before the first request (choose_proxy_once).
#ifdef LUMIVANE_DEV_SITE
        // Dev build: the release host is the local release site, reached directly, and its
        // certificate is signed by the build's own CA. libcurl still loads the system's CA
        // directory beside the blob, so the system's trust stays in force.
        connect_to = append(connect_to, std::string(RELEASE_HOST) + ":443:" LUMIVANE_DEV_SITE_ADDRESS ":" +
                                            std::to_string(site_port));
        set_option(handle, CURLOPT_CONNECT_TO, connect_to);
        set_option(handle, CURLOPT_NOPROXY, std::string(RELEASE_HOST).c_str());
        static constexpr std::string_view ca = dev_site::CA_PEM;
        curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
        set_option(handle, CURLOPT_CAINFO_BLOB, &blob);
#endif
    }

    // Once per Transport, when its first request is about to be sent: every request goes to
    // the one release host, and automatic detection on Windows may take a network wait of
    // its own. libcurl follows the standard proxy variables itself; where none is set, the
    // system's setting replaces them. The dev build's NOPROXY above still keeps its local
    // site direct.
    void choose_proxy_once() {
        if (proxy_chosen) return;
        proxy_chosen = true;
        if (const auto route = transport_route(transport_shared::release_host_query(), environment_variable, system_proxy))
            set_option(handle, CURLOPT_PROXY, route->proxy.c_str());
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
    https_url(url);
    Exchange exchange(ResponseReader(limit, expected_size, emit, [this] { return opener->clock() > deadline; }));
    bool timed_out = false;
    bool past_deadline = false;
    CURLcode result = CURLE_OK;
    try {
        opener->choose_proxy_once();
        RequestHandles handles(curl_easy_duphandle(opener->handle));
        CURL* easy = handles.easy();
        const std::string target = without_user_part(url);
        set_option(easy, CURLOPT_URL, target.c_str());
        set_option(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
        set_option(easy, CURLOPT_HEADERDATA, &exchange);
        set_option(easy, CURLOPT_WRITEFUNCTION, &on_body_bytes);
        set_option(easy, CURLOPT_WRITEDATA, &exchange);
        set_option(easy, CURLOPT_PREREQFUNCTION, &on_connected);
        set_option(easy, CURLOPT_PREREQDATA, &exchange);

        exchange.last_activity = steady_clock::now();
        for (;;) {
            int running = 0;
            if (curl_multi_perform(handles.multi(), &running) != CURLM_OK) {
                result = CURLE_RECV_ERROR;
                break;
            }
            if (running == 0) {
                int left = 0;
                result = CURLE_RECV_ERROR;
                while (CURLMsg* message = curl_multi_info_read(handles.multi(), &left))
                    if (message->msg == CURLMSG_DONE) result = message->data.result;
                break;
            }
            // The deadline is tested before each read of the body; a server that drips its
            // status line or headers must not hold the fetch much longer, so one wait limit
            // past the deadline ends the request in any phase.
            if (opener->clock() > deadline + opener->wait_limit) {
                past_deadline = true;
                break;
            }
            // Connecting is bounded by libcurl's connect time-out; after that every wait
            // for data from the server is bounded here.
            milliseconds budget = opener->wait_limit;
            if (exchange.connected) {
                const auto idle = std::chrono::duration_cast<milliseconds>(steady_clock::now() - exchange.last_activity);
                if (idle >= opener->wait_limit) {
                    timed_out = true;
                    break;
                }
                budget = opener->wait_limit - idle;
            }
            long curl_wants = -1;
            curl_multi_timeout(handles.multi(), &curl_wants);
            long wait_ms = static_cast<long>(budget.count());
            if (curl_wants >= 0) wait_ms = std::min(wait_ms, curl_wants);
            if (curl_multi_poll(handles.multi(), nullptr, 0, static_cast<int>(std::max(wait_ms, 1L)), nullptr) !=
                CURLM_OK) {
                result = CURLE_RECV_ERROR;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // libcurl could not even start the request: the operating system's fault.
        exchange.reader.fail_transfer();
    }

    if (exchange.failure) std::rethrow_exception(exchange.failure);
    if (past_deadline) throw UpdateError(std::string(messages::DEADLINE));
    if (timed_out) exchange.reader.fail_transfer();
    // A body that ends before its Content-Length is a short body, which the length rules
    // judge, not a network fault.
    if (result == CURLE_OK || result == CURLE_PARTIAL_FILE || (result == CURLE_WRITE_ERROR && exchange.stopped_by_us))
        return exchange.reader.finish();
    exchange.reader.fail_transfer();
}

}  // namespace lumivane
