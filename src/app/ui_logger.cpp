#include "app/ui_logger.h"

#include <algorithm>
#include <utility>

namespace lumivane {

UILogger::UILogger(Emit emit) : emit_(std::move(emit)) {}

void UILogger::print(const std::vector<std::string>& values, std::string_view separator,
                     std::string_view terminator) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += separator;
        text += values[i];
    }
    text += terminator;
    emit_("log", std::move(text));
}

void UILogger::stage(bool /*finish*/) {}

void UILogger::progress(std::uint64_t current, std::uint64_t total) {
    const double percent = 100.0 * static_cast<double>(current) /
                           static_cast<double>(std::max<std::uint64_t>(1, total));
    emit_("progress", percent);
}

void configure_logger(const Emit& emit, const LoggerInstaller& install) {
    if (install) install(std::make_shared<UILogger>(emit));
}

}  // namespace lumivane
