#pragma once
// The text the user sees for a failure that ends an operation. The program's own failures are
// already Russian sentences and are shown as they are; anything else (the standard library's
// or a third-party library's words, often English) is told as an unexpected failure with its
// own description kept as the detail, so support still reads what happened.
#include <exception>
#include <string>
#include <string_view>

namespace lumivane {

inline constexpr std::string_view UNEXPECTED_FAILURE =
    "Операция прервана непредвиденной внутренней ошибкой. Сохраните журнал и сообщите разработчикам.";

std::string failure_text(const std::exception& error);

}  // namespace lumivane
