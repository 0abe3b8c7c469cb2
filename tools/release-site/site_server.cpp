#include "release-site/site_server.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "release-site/listen_socket.h"

namespace lumivane::release_site {
namespace {

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

const std::string FRAMING_MARK = "X-Lumivane-Site-Framing";
const std::string LENGTH_MARK = "X-Lumivane-Site-Length";

// The path of a request target. A client that asked through a proxy may send the whole
// URL ("https://host:443/path", the absolute form every HTTP/1.1 server accepts), as
// Wine's WinHTTP does inside a tunnel.
std::string path_of(const std::string& target) {
    for (const std::string scheme : {"https://", "http://"}) {
        if (target.starts_with(scheme)) {
            const auto slash = target.find('/', scheme.size());
            return slash == std::string::npos ? "/" : target.substr(slash);
        }
    }
    return target;
}

void erase_header(httplib::Headers& headers, const std::string& name) {
    for (auto it = headers.begin(); it != headers.end();) it = same_name(it->first, name) ? headers.erase(it) : std::next(it);
}

}  // namespace

struct SiteServer::Impl {
    httplib::SSLServer server;
    Handler handler;
    Log log;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable stopping_signal;
    bool stopping = false;
    std::vector<RequestSeen> seen;

    Impl(const std::string& cert, const std::string& key, Handler handler_in, Log log_in)
        : server(cert.c_str(), key.c_str()), handler(std::move(handler_in)), log(std::move(log_in)) {}

    // Waits for `duration` or until the server stops; true when it stops.
    bool stall(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        return stopping_signal.wait_for(lock, duration, [this] { return stopping; });
    }

    void serve(const httplib::Request& request, httplib::Response& response) {
        RequestSeen seen_now{request.method, path_of(request.path), {}};
        for (const auto& [name, value] : request.headers)
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                seen_now.headers.emplace_back(name, value);
        {
            std::lock_guard lock(mutex);
            seen.push_back(seen_now);
        }
        auto answer = std::make_shared<Answer>(handler(seen_now));
        response.status = answer->status;
        std::string content_type = "application/octet-stream";
        for (const auto& [name, value] : answer->headers) {
            if (same_name(name, "Content-Type")) content_type = value;
            else response.headers.emplace(name, value);
        }
        if (answer->framing == Answer::Framing::Close) response.headers.emplace(FRAMING_MARK, "close");
        if (answer->content_length) response.headers.emplace(LENGTH_MARK, *answer->content_length);

        // The body goes out through a provider so that it can be cut, stalled or made to
        // disagree with its Content-Length.
        const std::size_t length = answer->body.size();
        auto sent = std::make_shared<std::size_t>(0);
        auto provider = [this, answer, sent](httplib::DataSink& sink) -> bool {
            const std::string& body = answer->body;
            std::size_t end = answer->cut_after ? std::min(*answer->cut_after, body.size()) : body.size();
            if (answer->stall_after && *sent <= *answer->stall_after && *answer->stall_after < end) {
                if (*sent < *answer->stall_after) {
                    if (!sink.write(body.data() + *sent, *answer->stall_after - *sent)) return false;
                    *sent = *answer->stall_after;
                }
                if (stall(answer->stall_for)) return false;
            }
            if (*sent < end && !sink.write(body.data() + *sent, end - *sent)) return false;
            *sent = end;
            if (end < body.size()) return false;  // cut: close the connection here
            if (answer->framing == Answer::Framing::Chunked) {
                sink.done();
                return true;
            }
            // A body shorter than its Content-Length, or one that ends with the connection.
            return answer->framing == Answer::Framing::Length && !answer->content_length;
        };
        if (answer->framing == Answer::Framing::Chunked) {
            response.set_chunked_content_provider(content_type,
                                                  [provider](std::size_t, httplib::DataSink& sink) { return provider(sink); });
        } else if (length > 0 || answer->content_length || answer->framing == Answer::Framing::Close) {
            // The provider's length must exceed what is sent when the connection is to
            // close after the body, so that the server asks for more and gets a refusal.
            const std::size_t provider_length = answer->framing == Answer::Framing::Length && !answer->content_length
                                                    ? length
                                                    : length + 1;
            response.set_content_provider(provider_length, content_type,
                                          [provider](std::size_t, std::size_t, httplib::DataSink& sink) {
                                              return provider(sink);
                                          });
        }
    }

    // Runs after the handler, before the header block is written: the framing headers
    // that httplib chose are replaced as the answer asks, marked by private headers.
    static void adjust_headers(httplib::Response& response) {
        const std::string framing = response.get_header_value(FRAMING_MARK);
        const bool has_length = response.has_header(LENGTH_MARK);
        const std::string length = response.get_header_value(LENGTH_MARK);
        erase_header(response.headers, FRAMING_MARK);
        erase_header(response.headers, LENGTH_MARK);
        if (framing == "close") {
            erase_header(response.headers, "Content-Length");
            erase_header(response.headers, "Connection");
            response.set_header("Connection", "close");
        } else if (has_length) {
            erase_header(response.headers, "Content-Length");
            response.headers.emplace("Content-Length", length);
        }
    }
};

SiteServer::SiteServer(const std::string& cert_file, const std::string& key_file, Handler handler, Log log)
    : impl_(std::make_unique<Impl>(cert_file, key_file, std::move(handler), std::move(log))) {
    if (!impl_->server.is_valid())
        throw std::runtime_error("cannot load the certificate '" + cert_file + "' or key '" + key_file + "'");
    impl_->server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        impl_->serve(request, response);
    });
    impl_->server.set_post_routing_handler(
        [](const httplib::Request&, httplib::Response& response) { Impl::adjust_headers(response); });
    impl_->server.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        if (impl_->log) impl_->log(request.method + " " + request.path + " " + std::to_string(response.status));
    });
    impl_->server.set_socket_options([](socket_t socket) { set_listen_options(static_cast<std::intptr_t>(socket)); });
    impl_->server.set_keep_alive_max_count(1);
    impl_->server.set_read_timeout(std::chrono::seconds(5));
    impl_->server.set_write_timeout(std::chrono::seconds(5));
}

SiteServer::~SiteServer() { stop(); }

std::uint16_t SiteServer::start(const std::string& address, std::uint16_t port) {
    int bound = 0;
    if (port == 0) {
        bound = impl_->server.bind_to_any_port(address);
    } else {
        bound = impl_->server.bind_to_port(address, port) ? port : -1;
    }
    if (bound <= 0)
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) +
                                 ": the port is taken or the address is not this machine's");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return static_cast<std::uint16_t>(bound);
}

void SiteServer::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopping_signal.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::vector<RequestSeen> SiteServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

}  // namespace lumivane::release_site
