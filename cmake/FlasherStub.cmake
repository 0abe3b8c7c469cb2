# The ESP32 flasher stub comes from the npm package esptool-js 0.7.0, fetched by
# scripts/setup (scripts/fetch-stub) into third_party/stub. Configure refuses any other file,
# then embeds its text, data and entry point into the build tree; nothing of it is committed.
set(LUMIVANE_STUB_JSON
    "${PROJECT_SOURCE_DIR}/third_party/stub/node_modules/esptool-js/lib/targets/stub_flasher/esp32.json"
    CACHE FILEPATH "The ESP32 flasher stub of esptool-js 0.7.0")
set(LUMIVANE_STUB_SHA256 "efd74134f076953c209277a85959ea832ad1e29a5a2aa55eec4175dccd8a05c5")

if(NOT EXISTS "${LUMIVANE_STUB_JSON}")
  message(FATAL_ERROR "The ESP32 flasher stub is missing: ${LUMIVANE_STUB_JSON}\n"
                      "Run scripts/setup (it fetches the pinned esptool-js package), then configure again.")
endif()
file(SHA256 "${LUMIVANE_STUB_JSON}" _stub_digest)
if(NOT _stub_digest STREQUAL LUMIVANE_STUB_SHA256)
  message(FATAL_ERROR "The ESP32 flasher stub ${LUMIVANE_STUB_JSON} has SHA-256 ${_stub_digest}, "
                      "expected ${LUMIVANE_STUB_SHA256} (esptool-js 0.7.0).\n"
                      "Remove third_party/stub/node_modules and run scripts/setup again.")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LUMIVANE_STUB_JSON}")

file(READ "${LUMIVANE_STUB_JSON}" _stub_json)
foreach(_key entry text_start data_start text data)
  string(JSON _stub_${_key} ERROR_VARIABLE _stub_error GET "${_stub_json}" ${_key})
  if(_stub_error)
    message(FATAL_ERROR "The ESP32 flasher stub ${LUMIVANE_STUB_JSON} lacks '${_key}': ${_stub_error}")
  endif()
endforeach()
foreach(_key entry text_start data_start)
  if(NOT _stub_${_key} MATCHES "^[0-9]+$")
    message(FATAL_ERROR "The ESP32 flasher stub's '${_key}' is not a decimal number: ${_stub_${_key}}")
  endif()
endforeach()
foreach(_key text data)
  if(NOT _stub_${_key} MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "The ESP32 flasher stub's '${_key}' is not base64")
  endif()
  # Split into short literals: some compilers limit the length of one string literal.
  string(LENGTH "${_stub_${_key}}" _length)
  set(_stub_${_key}_literal "")
  foreach(_offset RANGE 0 ${_length} 64)
    string(SUBSTRING "${_stub_${_key}}" ${_offset} 64 _piece)
    if(_stub_${_key}_literal STREQUAL "")
      set(_stub_${_key}_literal "${_piece}")
    elseif(NOT _piece STREQUAL "")
      string(APPEND _stub_${_key}_literal "\"\n    \"${_piece}")
    endif()
  endforeach()
endforeach()

set(LUMIVANE_STUB_SOURCE "${PROJECT_BINARY_DIR}/generated/esp/flasher_stub_data.cpp")
file(CONFIGURE OUTPUT "${LUMIVANE_STUB_SOURCE}" CONTENT [=[
// Generated at configure time from esptool-js 0.7.0 lib/targets/stub_flasher/esp32.json
// (SHA-256 @LUMIVANE_STUB_SHA256@). Not a source file: never edit or commit it.
#include "esp/stub.h"

namespace lumivane::esp::detail {

extern const StubSource PINNED_STUB_SOURCE = {
    @_stub_entry@u,
    @_stub_text_start@u,
    @_stub_data_start@u,
    "@_stub_text_literal@",
    "@_stub_data_literal@",
    "@LUMIVANE_STUB_SHA256@",
};

}  // namespace lumivane::esp::detail
]=] @ONLY)
