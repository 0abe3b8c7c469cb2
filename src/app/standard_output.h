#pragma once

namespace lumivane {

// False for a windowed program started without a console: there is nowhere to print to.
bool has_standard_output();

}  // namespace lumivane
