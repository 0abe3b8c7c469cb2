// The platform-independent part of reaching a console: which streams to reopen, and where
// a console writer may cut a UTF-8 text.
#include "app/parent_console/parent_console.h"

namespace lumivane {

ConsoleAttachPlan plan_console_attach(StandardHandles present) {
    ConsoleAttachPlan plan;
    plan.reopen_output = !present.output;
    plan.reopen_error = !present.error;
    plan.attach = plan.reopen_output || plan.reopen_error;
    return plan;
}

std::size_t complete_utf8_prefix(std::string_view text) {
    // A sequence is at most 4 bytes long, so only the last three bytes can be an unfinished
    // one: find the last lead byte among them and see whether its sequence is whole.
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        std::size_t length = 1;
        if ((byte & 0xE0) == 0xC0) {
            length = 2;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
        }
        return length > back ? size - back : size;
    }
    return size;
}

}  // namespace lumivane
