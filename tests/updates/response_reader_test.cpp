// The answer reader fed line by line as the HTTP client hands an answer over: what a
// server can put into its header block that the TLS tests cannot easily make it send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updates/response_reader.h"

namespace lumivane {
namespace {

struct ReaderCase {
    const char* name;
    // Each line keeps its CRLF, and a lone CRLF closes a block; an interim answer appears here as
    // its own status line and block ahead of the final one.
    std::vector<std::string> header_lines;
    std::string body;
    std::vector<std::string> trailer_lines;  // after the body, as a chunked answer has them
    std::string result;                      // the body returned, or the failure's message
};

// Feeds the header lines, then the body, then the trailer lines, all to one fresh reader, and
// returns finish's bytes; an UpdateError becomes its message, so success and failure compare as
// one string.
std::string read_answer(const ReaderCase& c) {
    // Events the reader emits are dropped; only the returned body or the thrown message is
    // checked.
    const Emit ignore = [](OperationEvent) {};
    ResponseReader reader(1000, std::nullopt, ignore, [] { return false; });
    try {
        for (const auto& line : c.header_lines) reader.on_header_line(line);
        // The body goes in only once the reader reports the header block complete, so in the "no
        // end of the header block" case finish runs with no body at all.
        if (reader.headers_done() && !c.body.empty()) reader.on_body(c.body);
        // Trailers reuse on_header_line after the body; the cases expect them to change nothing,
        // so Content-Length 99999 still yields "abc".
        for (const auto& line : c.trailer_lines) reader.on_header_line(line);
        const Bytes body = reader.finish();
        return std::string(body.begin(), body.end());
    } catch (const UpdateError& error) {
        return error.what();
    }
}

TEST(ResponseReader, HeaderLines) {
    // Expected failure texts are built once: the network message for a non-numeric status or an
    // unclosed block, the unavailable message for gzip after identity.
    const std::string network(messages::NETWORK);
    const std::string unavailable(service_error_message("service_unavailable"));
    const ReaderCase cases[] = {
        {"a plain answer, header names in any case", {"HTTP/1.1 200 OK\r\n", "content-LENGTH: 5\r\n", "\r\n"}, "hello", {}, "hello"},
        {"blanks around a value", {"HTTP/1.1 200 OK\r\n", "Content-Length: \t 5  \r\n", "\r\n"}, "hello", {}, "hello"},
        {"a status line without a reason", {"HTTP/1.1 200\r\n", "\r\n"}, "hello", {}, "hello"},
        {"an interim answer before the real one",
         {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n", "\r\n"}, "ok", {}, "ok"},
        {"an interim answer's headers are forgotten",
         {"HTTP/1.1 103 Early Hints\r\n", "Content-Encoding: gzip\r\n", "Content-Length: x\r\n", "\r\n",
          "HTTP/1.1 200 OK\r\n", "\r\n"},
         "ok", {}, "ok"},
        {"trailers after the body play no part",
         {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n", "\r\n"}, "abc",
         {"Content-Length: 99999\r\n", "Content-Encoding: gzip\r\n", "\r\n"}, "abc"},
        {"a line without a colon is no header", {"HTTP/1.1 200 OK\r\n", "Content-Encoding gzip\r\n", "\r\n"}, "abc", {}, "abc"},
        {"a status that is no number", {"HTTP/1.1 2x0 OK\r\n", "\r\n"}, "abc", {}, network},
        {"no end of the header block", {"HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n"}, "", {}, network},
        {"HTTP/2 error answer judged by its body", {"HTTP/2 404\r\n", "\r\n"}, R"({"error":{"code":"not_found"}})", {},
         std::string(service_error_message("not_found"))},
        {"a second status line after the block is a trailer", {"HTTP/1.1 200 OK\r\n", "\r\n"}, "abc",
         {"HTTP/1.1 500 Oops\r\n", "\r\n"}, "abc"},
        {"gzip after an identity", {"HTTP/1.1 200 OK\r\n", "Content-Encoding: identity\r\n", "Content-Encoding: gzip\r\n", "\r\n"},
         "abc", {}, unavailable},
    };
    // Each case is checked on its own, and its name is printed when it fails.
    for (const auto& c : cases) EXPECT_EQ(read_answer(c), c.result) << c.name;
}

}  // namespace
}  // namespace lumivane
