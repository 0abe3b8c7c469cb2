# The package of the MinGW-w64 build (preset windows), as users unpack it: one flat folder
# build-windows/package/ESP32-Lumivane-Installer-{version}-win64/ and its ZIP beside it, made
# with every build. It holds lumivane-installer.exe with its icon, manifest and version
# information; Qt's DLLs, its windows platform plugin and windowsvista style; the toolkit's
# Russian texts (translations/qtbase_ru.qm, from Debian's qt6-translations-l10n); the MinGW C++
# runtime that Qt and the program load; the licence texts of what it carries (licenses/); and
# the guide for checking it with real boards (hardware-check.md). The DLLs are the ones that
# the program and the plugins import (cmake/AssembleWindowsPackage.cmake), so nothing the
# program never loads is carried.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsResources.cmake)
lumivane_windows_resources(lumivane-installer)

find_program(LUMIVANE_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump REQUIRED)
find_program(LUMIVANE_STRIP NAMES ${CMAKE_STRIP} x86_64-w64-mingw32-strip REQUIRED)

set(LUMIVANE_PACKAGE_NAME "ESP32-Lumivane-Installer-${PROJECT_VERSION}-win64")
set(LUMIVANE_PACKAGE_DIR "${CMAKE_BINARY_DIR}/package/${LUMIVANE_PACKAGE_NAME}")
set(LUMIVANE_PACKAGE_ZIP "${CMAKE_BINARY_DIR}/package/${LUMIVANE_PACKAGE_NAME}.zip")

set(_runtime_folders "")
foreach(dll ${LUMIVANE_MINGW_RUNTIME_DLLS})
  get_filename_component(folder "${dll}" DIRECTORY)
  list(APPEND _runtime_folders "${folder}")
endforeach()
list(REMOVE_DUPLICATES _runtime_folders)

# The licence texts, from the Debian packages the package's parts come from. Debian's
# copyright files name their licences by the texts in /usr/share/common-licenses, which come
# along where they are Qt's (LGPL-3, and GPL-3, which it builds on).
set(_doc /usr/share/doc)
set(_licenses
  "${_doc}/libqt6core6/copyright|licenses/qt6-base"
  "/usr/share/common-licenses/LGPL-3|licenses/qt6-base"
  "/usr/share/common-licenses/GPL-3|licenses/qt6-base"
  "${_doc}/qt6-translations-l10n/copyright|licenses/qt6-translations"
  "${_doc}/gcc-mingw-w64-base/copyright|licenses/gcc-runtime"
  "${_doc}/mingw-w64-common/copyright|licenses/mingw-w64-winpthreads"
  "${_doc}/libz-mingw-w64/copyright|licenses/zlib"
  "${_doc}/nlohmann-json3-dev/copyright|licenses/nlohmann-json"
  "${PROJECT_SOURCE_DIR}/third_party/stub/node_modules/esptool-js/LICENSE|licenses/esptool-js")
set(_place
  "${LUMIVANE_QT_MINGW_PREFIX}/plugins/platforms/qwindows.dll|platforms"
  "${LUMIVANE_QT_MINGW_PREFIX}/plugins/styles/qwindowsvistastyle.dll|styles"
  "${LUMIVANE_QTBASE_RU}|translations"
  "${PROJECT_SOURCE_DIR}/docs/hardware-check.md|."
  ${_licenses})
set(_inputs "")
foreach(entry ${_place})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 source)
  list(APPEND _inputs "${source}")
endforeach()

string(REPLACE ";" "$<SEMICOLON>" _place_argument "${_place}")
string(REPLACE ";" "$<SEMICOLON>" _search_argument "${LUMIVANE_QT_MINGW_PREFIX}/bin;${_runtime_folders}")
add_custom_command(
  OUTPUT "${LUMIVANE_PACKAGE_ZIP}"
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${LUMIVANE_OBJDUMP} -DSTRIP=${LUMIVANE_STRIP}
          -DPROGRAM=$<TARGET_FILE:lumivane-installer> "-DSEARCH=${_search_argument}" "-DPLACE=${_place_argument}"
          -DOUT=${LUMIVANE_PACKAGE_DIR} -DZIP=${LUMIVANE_PACKAGE_ZIP}
          -P ${CMAKE_CURRENT_LIST_DIR}/AssembleWindowsPackage.cmake
  DEPENDS lumivane-installer ${_inputs} ${CMAKE_CURRENT_LIST_DIR}/AssembleWindowsPackage.cmake
          ${CMAKE_CURRENT_LIST_DIR}/PeImports.cmake
  COMMENT "The Windows package: ${LUMIVANE_PACKAGE_ZIP}"
  VERBATIM)
add_custom_target(windows-package ALL DEPENDS "${LUMIVANE_PACKAGE_ZIP}")
