# The MinGW-w64 cross-build (preset `windows`): what Debian's host packages cannot give it,
# and Wine to run its test programs.
#
#   nlohmann_json::nlohmann_json  nlohmann's headers copied alone into the build tree, so the
#                                 cross compiler never sees the host's whole /usr/include
#   GTest::gtest, GTest::gtest_main  built from the sources of Debian's googletest package
#   ${CMAKE_BINARY_DIR}/wine-run  runs one program of this build under Wine (the emulator of
#                                 every test), with the user's folders in a Cyrillic path
#   Qt for MinGW (cmake/QtMingw.cmake) when the window is built

# Static programs: Wine (and a user) needs none of MinGW's runtime DLLs beside them. Programs
# that load Qt are the exception (lumivane_runtime_dlls in cmake/QtMingw.cmake): they share the
# runtime DLLs that Qt's own DLLs load.
add_link_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:LUMIVANE_RUNTIME_DLLS>>>:-static>")
if(LUMIVANE_DESKTOP)
  include(${CMAKE_CURRENT_LIST_DIR}/QtMingw.cmake)
endif()

# nlohmann-json is header-only: the host package's headers serve any compiler.
find_path(LUMIVANE_HOST_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT LUMIVANE_HOST_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found in /usr/include: install nlohmann-json3-dev (scripts/setup)")
endif()
# The version macros sit in json.hpp up to 3.10 and in detail/abi_macros.hpp since 3.11.
set(_nlohmann_version "")
foreach(_header json.hpp detail/abi_macros.hpp)
  if(EXISTS "${LUMIVANE_HOST_NLOHMANN_INCLUDE}/nlohmann/${_header}")
    file(STRINGS "${LUMIVANE_HOST_NLOHMANN_INCLUDE}/nlohmann/${_header}" _lines
         REGEX "^#define NLOHMANN_JSON_VERSION_(MAJOR|MINOR) +[0-9]+")
    string(APPEND _nlohmann_version "${_lines}")
  endif()
endforeach()
string(REGEX REPLACE ".*MAJOR +([0-9]+).*MINOR +([0-9]+).*" "\\1.\\2" _nlohmann_version "${_nlohmann_version}")
if(_nlohmann_version VERSION_LESS 3.10)
  message(FATAL_ERROR "nlohmann-json ${_nlohmann_version} is too old: 3.10 or later is needed")
endif()
set(_nlohmann_copy ${CMAKE_BINARY_DIR}/third_party/nlohmann-json/include)
file(REMOVE_RECURSE ${_nlohmann_copy})
file(COPY "${LUMIVANE_HOST_NLOHMANN_INCLUDE}/nlohmann" DESTINATION ${_nlohmann_copy})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_nlohmann_copy})

if(NOT LUMIVANE_TESTS)
  return()
endif()

set(LUMIVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${LUMIVANE_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${LUMIVANE_GOOGLETEST_SOURCE}: install googletest (scripts/setup)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${LUMIVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(LUMIVANE_HOST_KIT_CHECK "" CACHE FILEPATH
    "The host build's lumivane-kit-check, whose verdicts the Windows one must repeat (tests/core)")
set(LUMIVANE_HOST_TOOLS "" CACHE PATH
    "The host build's bin folder: its local release site, kit generator and the transport table's sites serve the Windows tests")

find_program(LUMIVANE_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(LUMIVANE_WINESERVER wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT LUMIVANE_WINE OR NOT LUMIVANE_WINESERVER)
  message(FATAL_ERROR "Wine not found in /usr/lib/wine: install wine64 (scripts/setup)")
endif()

# A user whose profile folder holds Cyrillic letters and a space, as most Russian users'
# does: the programs find LOCALAPPDATA, TEMP and TMP there.
set(LUMIVANE_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(LUMIVANE_WINE_PROFILE "${CMAKE_BINARY_DIR}/профиль пользователя")
function(lumivane_windows_spelling out unix_path)
  string(REPLACE "/" "\\" spelled "Z:${unix_path}")
  set(${out} "${spelled}" PARENT_SCOPE)
endfunction()
lumivane_windows_spelling(LUMIVANE_WINE_LOCALAPPDATA "${LUMIVANE_WINE_PROFILE}/AppData/Local")
lumivane_windows_spelling(LUMIVANE_WINE_TEMP "${LUMIVANE_WINE_PROFILE}/Temp")
lumivane_windows_spelling(LUMIVANE_WINE_PROFILE_WINDOWS "${LUMIVANE_WINE_PROFILE}")
# COM numbers that the prefix maps (HKLM\Software\Wine\Ports) to links of this build, which a
# test points at a pseudo-terminal of its own; unserved, a link leads nowhere, as the port of
# an unplugged device.
set(LUMIVANE_WINE_COM_LINKS ${CMAKE_BINARY_DIR}/com-links)
set(LUMIVANE_WINE_COM_PORTS 5 12 13 14 15)
string(JOIN " " LUMIVANE_WINE_COM_PORTS_TEXT ${LUMIVANE_WINE_COM_PORTS})
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
set(LUMIVANE_WINE_TESTS ON)
# Every test of this build runs a Windows program: all carry the label `windows` beside
# their suite's, so `ctest -L windows` runs them all (a suite added later included).
set_property(DIRECTORY APPEND PROPERTY LABELS windows)
