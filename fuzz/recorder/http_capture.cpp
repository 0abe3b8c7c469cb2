/*
 * Fetches one path from the release host over HTTPS with libcurl and returns the raw header lines
 * followed by the raw body. CONNECT_TO sends the host's port 443 to a local port, and the dev CA
 * is trusted for that host. Headers and body go to separate strings through the same keep
 * callback.
 */
#include "http_capture.h"

#include <curl/curl.h>

#include <stdexcept>

#include "updates/site_rules.h"

namespace lumivane::seeds {
namespace {

size_t keep(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    // Returning the full count tells curl every byte was taken; any other value would abort the
    // transfer.
    return size * count;
}

}  // namespace

std::string capture_answer(const std::string& path, std::uint16_t port) {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("libcurl cannot make a handle");
    std::string headers, body;
    const std::string url = "https://" + std::string(RELEASE_HOST) + path;
    curl_slist* connect_to =
        curl_slist_append(nullptr, (std::string(RELEASE_HOST) + ":443:127.0.0.1:" + std::to_string(port)).c_str());
    // Together with the content decoding switched off below, this keeps a compressed body exactly
    // as the server sent it.
    curl_slist* request_headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request_headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO, LUMIVANE_DEV_CA_CERT);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // The pattern * makes curl ignore any proxy set in the environment.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &keep);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(connect_to);
    curl_slist_free_all(request_headers);
    // The lists and the handle are freed before the result is checked, so a thrown error leaks
    // none of them.
    curl_easy_cleanup(curl);
    // A short body is an answer worth keeping too.
    if (result != CURLE_OK && result != CURLE_PARTIAL_FILE)
        throw std::runtime_error(path + ": " + curl_easy_strerror(result));
    return headers + body;
}

}  // namespace lumivane::seeds
