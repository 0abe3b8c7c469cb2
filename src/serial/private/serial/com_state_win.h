#pragma once
// The whole DCB of a local port on Windows. A DCB read back from the driver carries whatever
// the last program or the driver left in it, and SetCommState hands every field to the
// driver again: serial.sys and the drivers built on its example refuse equal Xon and Xoff
// characters (error 87) and limits beyond their buffer, and a port left so cannot be set up
// by the next program until the board is plugged in again. So every field is ours.
#ifdef _WIN32
#include "base/wide_text_win.h"

#include <cstdint>

namespace lumivane::serial {

// Raw 8N1 at `baud` without flow control, DTR and RTS as wanted ("active" = asserted), and
// the characters and limits that Windows' own serial driver starts with.
DCB com_state(std::uint32_t baud, bool dtr_active, bool rts_active);

}  // namespace lumivane::serial
#endif
