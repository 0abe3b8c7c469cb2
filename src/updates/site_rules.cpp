// The text rules of the release site: the URL policy, stable versions, the service error
// table and the allowed file names. Pure functions, no traffic.
#include <algorithm>

#include "updates/site_rules.h"

namespace lumivane {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only A to Z are lowered, so a scheme written "HTTPS" or "Https" becomes "https" for the
// comparison in https_url; every other byte passes unchanged.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One component of STABLE_RE: "0" or [1-9][0-9]*.
bool is_version_component(std::string_view text) {
    if (text.empty()) return false;
    if (text == "0") return true;
    // A leading zero is refused unless the component is exactly "0": "01" fails and "10" passes.
    return text.front() != '0' && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// The parts of a URL as a generic URL splitter sees them: scheme ":" ["//" netloc] path
// ["?" query] ["#" fragment], netloc = [user [":" password] "@"] host [":" port].
struct UrlParts {
    std::string scheme;
    std::string_view netloc;
    bool has_user = false;
    std::string_view user;
    bool has_password = false;
    std::string_view password;
    std::string_view host;
    std::string_view port;
    std::string_view path;
    std::string_view query;
    std::string_view fragment;
};

UrlParts split_url(std::string_view url) {
    UrlParts parts;
    // A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
    if (const auto colon = url.find(':'); colon != std::string_view::npos && colon > 0 && is_ascii_alpha(url[0]) &&
                                          std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                                              return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
                                          })) {
        parts.scheme = lower_ascii(url.substr(0, colon));
        url.remove_prefix(colon + 1);
    }
    if (const auto hash = url.find('#'); hash != std::string_view::npos) {
        parts.fragment = url.substr(hash + 1);
        url = url.substr(0, hash);
    }
    if (const auto question = url.find('?'); question != std::string_view::npos) {
        parts.query = url.substr(question + 1);
        url = url.substr(0, question);
    }
    if (url.starts_with("//")) {
        url.remove_prefix(2);
        parts.netloc = url.substr(0, url.find('/'));
        url.remove_prefix(parts.netloc.size());
    }
    parts.path = url;
    std::string_view hostinfo = parts.netloc;
    if (const auto at = hostinfo.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = hostinfo.substr(0, at);
        hostinfo.remove_prefix(at + 1);
        parts.has_user = true;
        const auto colon = userinfo.find(':');
        parts.user = userinfo.substr(0, colon);
        if (colon != std::string_view::npos) {
            parts.has_password = true;
            parts.password = userinfo.substr(colon + 1);
        }
    }
    // A bracketed host is taken without its brackets, and a port is looked for only after "]":
    // "[::1]:443" gives host "::1" and port "443". Without a "]", the host runs to the end.
    if (hostinfo.starts_with('[')) {
        const auto close = hostinfo.find(']');
        parts.host = hostinfo.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        if (close != std::string_view::npos) {
            const std::string_view rest = hostinfo.substr(close + 1);
            if (const auto colon = rest.find(':'); colon != std::string_view::npos) parts.port = rest.substr(colon + 1);
        }
    } else {
        const auto colon = hostinfo.find(':');
        parts.host = hostinfo.substr(0, colon);
        if (colon != std::string_view::npos) parts.port = hostinfo.substr(colon + 1);
    }
    return parts;
}

// An empty port counts as none given; anything else must be the number 443.
bool is_port_443(std::string_view port) {
    if (port.empty()) return true;
    if (!std::all_of(port.begin(), port.end(), is_ascii_digit)) return false;
    // Leading zeros are stripped, so "0443" counts as 443. "000" strips to an empty text and is
    // refused.
    port.remove_prefix(std::min(port.find_first_not_of('0'), port.size()));
    return port == "443";
}

}  // namespace

bool is_allowed_file(std::string_view name) {
    return std::find(ALLOWED_FILES.begin(), ALLOWED_FILES.end(), name) != ALLOWED_FILES.end();
}

std::string_view service_error_message(std::string_view code) {
    for (const auto& entry : ERRORS)
        if (entry.code == code) return entry.message;
    // Any code not in ERRORS, the empty one included, recurses once with "service_unavailable".
    // That code is in the table, so the recursion ends there.
    return service_error_message("service_unavailable");
}

const std::string& https_url(const std::string& url) {
    const UrlParts parts = split_url(url);
    const bool refused = parts.scheme != "https" || parts.host.empty() || (parts.has_user && !parts.user.empty()) ||
                         (parts.has_password && !parts.password.empty()) || !parts.fragment.empty() ||
                         !parts.query.empty() || !is_port_443(parts.port);
    if (refused) throw UpdateError(std::string(messages::URL_REFUSED));
    return url;
}

RequestTarget request_target(const std::string& url) {
    const UrlParts parts = split_url(https_url(url));
    return {std::string(parts.host), parts.path.empty() ? "/" : std::string(parts.path)};
}

bool is_stable_version(std::string_view text) {
    const auto first = text.find('.');
    if (first == std::string_view::npos) return false;
    const auto second = text.find('.', first + 1);
    if (second == std::string_view::npos) return false;
    return is_version_component(text.substr(0, first)) &&
           is_version_component(text.substr(first + 1, second - first - 1)) &&
           is_version_component(text.substr(second + 1));
}

SemVer semver(std::string_view text) {
    if (!is_stable_version(text)) throw UpdateError(std::string(messages::NOT_STABLE));
    const auto first = text.find('.');
    const auto second = text.find('.', first + 1);
    return {std::string(text.substr(0, first)), std::string(text.substr(first + 1, second - first - 1)),
            std::string(text.substr(second + 1))};
}

SemVer semver(const JsonValue& value) {
    // A JSON value that is not a string, such as the number 2, fails with the same message as a
    // malformed text.
    if (!value.is_string()) throw UpdateError(std::string(messages::NOT_STABLE));
    return semver(std::string_view(value.as_string()));
}

namespace {
// Decimal numbers without leading zeros: the longer is the larger, equal lengths compare
// digit by digit.
std::strong_ordering compare_decimal(const std::string& a, const std::string& b) {
    // Comparing lengths first holds only because components carry no leading zeros: "10" is
    // greater than "9" by length alone.
    if (a.size() != b.size()) return a.size() <=> b.size();
    const int order = a.compare(b);
    return order < 0 ? std::strong_ordering::less : order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}
}  // namespace

// Components are compared in the order major, minor, patch, so "2.10.0" ranks above "2.9.9".
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto order = compare_decimal(a.major, b.major); order != 0) return order;
    if (auto order = compare_decimal(a.minor, b.minor); order != 0) return order;
    return compare_decimal(a.patch, b.patch);
}

}  // namespace lumivane
