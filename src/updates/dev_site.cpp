// Dev builds only (dev_site.h); other builds compile nothing here and read no variable.
#include "updates/dev_site.h"

#ifdef LUMIVANE_DEV_SITE
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace lumivane::dev_site {

// Only digit strings of at most five characters reach stoul, so it cannot throw or overflow. "0",
// "70000", "80x" and "-1" all end as 0 or out of range, and each throws.
std::uint16_t port() {
    const char* value = std::getenv(PORT_VARIABLE);
    if (!value || *value == '\0') return DEFAULT_PORT;
    const std::string text = value;
    const bool digits = text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long number = digits ? std::stoul(text) : 0;
    if (number < 1 || number > 65535)
        throw std::runtime_error(std::string("переменная ") + PORT_VARIABLE +
                                 " должна содержать номер порта от 1 до 65535, задано «" + text + "»");
    return static_cast<std::uint16_t>(number);
}

}  // namespace lumivane::dev_site
#endif
