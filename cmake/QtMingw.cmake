# Qt for the MinGW-w64 cross build (preset `windows`), which Debian does not ship:
# scripts/qt-mingw unpacks a prebuilt one or builds it from Debian's source into a cache
# outside the work tree and points the cache's link `qt6-mingw` at it, which is where this
# looks unless LUMIVANE_QT_MINGW_PREFIX names another install prefix. moc, rcc and uic are the
# host's (Debian's qt6-base-dev-tools, the same version).
#
# Results:
#   Qt's packages found by find_package(Qt6 ...) as usual
#   LUMIVANE_MINGW_RUNTIME_DLLS  the MinGW C++ runtime that Qt's DLLs load (libstdc++-6,
#                                libgcc_s_seh-1, libwinpthread-1)
#   LUMIVANE_QTBASE_RU           the toolkit's Russian texts (Debian's qt6-translations-l10n)
#   target lumivane_qt_runtime   puts Qt's DLLs, its plugins, the runtime and the Russian texts
#                                into bin/, so that the programs there start as from a package
#   lumivane_runtime_dlls(TARGET)  see below

if(DEFINED ENV{LUMIVANE_CACHE})
  set(_lumivane_cache "$ENV{LUMIVANE_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_lumivane_cache "$ENV{XDG_CACHE_HOME}/lumivane")
else()
  set(_lumivane_cache "$ENV{HOME}/.cache/lumivane")
endif()
set(LUMIVANE_QT_MINGW_PREFIX "${_lumivane_cache}/qt6-mingw" CACHE PATH
    "Install prefix of Qt for MinGW-w64 (scripts/qt-mingw prints it)")
if(NOT EXISTS "${LUMIVANE_QT_MINGW_PREFIX}/lib/cmake/Qt6/Qt6Config.cmake")
  message(FATAL_ERROR
    "No Qt for MinGW-w64 in ${LUMIVANE_QT_MINGW_PREFIX}. The window's Windows build needs one:\n"
    "  scripts/qt-mingw --from <qt6-mingw-6.4.2.tar.xz or its unpacked folder>   # a prebuilt one\n"
    "  scripts/qt-mingw                                                          # built from Debian's source, about an hour\n"
    "then configure again (or name a prefix with -DLUMIVANE_QT_MINGW_PREFIX=...). Without the window: "
    "-DLUMIVANE_DESKTOP=OFF.")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${LUMIVANE_QT_MINGW_PREFIX}")
set(QT_HOST_PATH /usr CACHE PATH "Where Qt's host tools (moc, rcc, uic) are: Debian's qt6-base-dev-tools")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The host tools' CMake packages")

find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)

# The runtime that Qt's DLLs were linked against, from the compiler's own folders.
set(LUMIVANE_MINGW_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  list(APPEND LUMIVANE_MINGW_RUNTIME_DLLS "${found}")
endforeach()

find_file(LUMIVANE_QTBASE_RU qtbase_ru.qm PATHS /usr/share/qt6/translations NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT LUMIVANE_QTBASE_RU)
  message(FATAL_ERROR "qtbase_ru.qm not found in /usr/share/qt6/translations: install qt6-translations-l10n (scripts/setup)")
endif()

# bin/ as a package lays it out (platforms/, styles/ and translations/ beside the programs),
# with the offscreen and minimal platforms besides for the tests.
set(_qt_bin "${LUMIVANE_QT_MINGW_PREFIX}/bin")
set(_qt_plugins "${LUMIVANE_QT_MINGW_PREFIX}/plugins")
set(_bin "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
set(_copies
  "${_qt_bin}/Qt6Core.dll|." "${_qt_bin}/Qt6Gui.dll|." "${_qt_bin}/Qt6Widgets.dll|." "${_qt_bin}/Qt6Test.dll|."
  "${_qt_plugins}/platforms/qwindows.dll|platforms" "${_qt_plugins}/platforms/qoffscreen.dll|platforms"
  "${_qt_plugins}/platforms/qminimal.dll|platforms" "${_qt_plugins}/styles/qwindowsvistastyle.dll|styles"
  "${LUMIVANE_QTBASE_RU}|translations")
foreach(dll ${LUMIVANE_MINGW_RUNTIME_DLLS})
  list(APPEND _copies "${dll}|.")
endforeach()
set(_commands "")
set(_outputs "")
set(_inputs "")
foreach(copy ${_copies})
  string(REPLACE "|" ";" copy "${copy}")
  list(GET copy 0 source)
  list(GET copy 1 folder)
  get_filename_component(name "${source}" NAME)
  list(APPEND _inputs "${source}")
  list(APPEND _outputs "${_bin}/${folder}/${name}")
  list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E make_directory "${_bin}/${folder}"
                        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${source}" "${_bin}/${folder}/${name}")
endforeach()
add_custom_command(OUTPUT ${_outputs} ${_commands} DEPENDS ${_inputs}
                   COMMENT "Qt's DLLs, plugins and Russian texts and the MinGW runtime into bin/")
add_custom_target(lumivane_qt_runtime DEPENDS ${_outputs})

# lumivane_runtime_dlls(TARGET): a program that loads Qt. Qt's DLLs load the MinGW C++ runtime
# as DLLs, so the program does too, rather than carrying a second static copy of it: one
# runtime per process, whose heap, exceptions and thread state every module shares. The
# other programs of this build stay static (see WindowsCross.cmake).
function(lumivane_runtime_dlls target)
  set_property(TARGET ${target} PROPERTY LUMIVANE_RUNTIME_DLLS ON)
  add_dependencies(${target} lumivane_qt_runtime)
endfunction()
