#include "app/queue_stream.h"

#include <iostream>
#include <string>
#include <utility>

namespace lumivane {

QueueStream::QueueStream(Emit emit) : emit_(std::move(emit)) {}

std::streamsize QueueStream::write(std::string_view text) {
    if (text.empty()) return 0;
    emit_(events::Log{std::string(text)});
    return static_cast<std::streamsize>(text.size());
}

QueueStream::int_type QueueStream::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    write(std::string_view(&c, 1));
    return ch;
}

std::streamsize QueueStream::xsputn(const char* text, std::streamsize count) {
    if (count <= 0) return 0;
    return write(std::string_view(text, static_cast<std::size_t>(count)));
}

StandardStreamRedirect::StandardStreamRedirect(std::streambuf& stream)
    : saved_out_(std::cout.rdbuf(&stream)),
      saved_err_(std::cerr.rdbuf(&stream)),
      saved_log_(std::clog.rdbuf(&stream)) {}

StandardStreamRedirect::~StandardStreamRedirect() {
    std::clog.rdbuf(saved_log_);
    std::cerr.rdbuf(saved_err_);
    std::cout.rdbuf(saved_out_);
}

}  // namespace lumivane
