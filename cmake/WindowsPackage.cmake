# The package users install on Windows, built by the windows-msvc preset (MSVC with vcpkg):
# lumivane-installer.exe with its icon, manifest and version information, Qt deployed by
# windeployqt, every other DLL that the program and Qt load (from vcpkg's bin), the
# toolkit's Russian texts (qtbase_ru.qm, Russian OK and Cancel) in translations/, the MSVC
# runtime, the licence texts of what it carries in licenses/ and the guide for checking it
# with real boards (hardware-check.md); CPack makes a ZIP and an NSIS installer of that
# folder. cmake/CheckPackageImports.cmake checks the unpacked ZIP.
# Included only where the installer program is built for Windows: nothing here runs in the
# Linux presets.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsResources.cmake)
lumivane_windows_resources(lumivane-installer)

# The packaged folder is flat: the program and everything it loads side by side.
install(TARGETS lumivane-installer RUNTIME DESTINATION .)
install(FILES $<TARGET_RUNTIME_DLLS:lumivane-installer> DESTINATION .)

find_package(Qt6 REQUIRED COMPONENTS Core)
if(TARGET Qt6::windeployqt)
  set(windeployqt $<TARGET_FILE:Qt6::windeployqt>)
else()
  find_program(LUMIVANE_WINDEPLOYQT windeployqt REQUIRED
               HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS} ${QT6_INSTALL_PREFIX}/tools/Qt6/bin)
  set(windeployqt ${LUMIVANE_WINDEPLOYQT})
endif()
# Qt's libraries, the platform plugin and the styles, beside the program as installed. The
# toolkit's translations come separately below; the runtime comes with
# InstallRequiredSystemLibraries.
install(CODE "
  execute_process(
    COMMAND \"${windeployqt}\" --release --no-translations --no-compiler-runtime
            --no-system-d3d-compiler --no-opengl-sw \"\${CMAKE_INSTALL_PREFIX}/lumivane-installer.exe\"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"windeployqt failed with \${status}\")
  endif()
")

# Everything else the program and Qt's libraries and plugins load: what windeployqt leaves
# out (PCRE2, FreeType and the other libraries Qt is built on) and what
# $<TARGET_RUNTIME_DLLS> misses (zlib's imported target names no DLL). The import tables of
# every binary in the package, read with the linker's dumpbin, are resolved against vcpkg's
# bin folder; Windows' own DLLs stay where they are.
set(LUMIVANE_VCPKG_BIN "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")
get_filename_component(linker_folder "${CMAKE_LINKER}" DIRECTORY)
find_program(LUMIVANE_DUMPBIN dumpbin HINTS "${linker_folder}" REQUIRED)
install(CODE "
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL dumpbin)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${LUMIVANE_DUMPBIN}\")
  file(GLOB_RECURSE deployed \"\${CMAKE_INSTALL_PREFIX}/*.dll\")
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES \"\${CMAKE_INSTALL_PREFIX}/lumivane-installer.exe\"
    LIBRARIES \${deployed}
    DIRECTORIES \"${LUMIVANE_VCPKG_BIN}\"
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    PRE_EXCLUDE_REGEXES \"^[Aa][Pp][Ii]-[Mm][Ss]-\" \"^[Ee][Xx][Tt]-[Mm][Ss]-\"
    POST_EXCLUDE_REGEXES \"[Ss][Yy][Ss][Tt][Ee][Mm]32\" \"[Ss][Yy][Ss][Ww][Oo][Ww]64\")
  file(TO_CMAKE_PATH \"\${CMAKE_INSTALL_PREFIX}\" prefix)
  string(TOLOWER \"\${prefix}\" prefix_lower)
  foreach(dll \${resolved})
    file(TO_CMAKE_PATH \"\${dll}\" dll)
    get_filename_component(folder \"\${dll}\" DIRECTORY)
    string(TOLOWER \"\${folder}\" folder_lower)
    if(NOT folder_lower STREQUAL prefix_lower)
      file(INSTALL \"\${dll}\" DESTINATION \"\${prefix}\")
    endif()
  endforeach()
  if(unresolved)
    message(WARNING \"Not found in the package, in vcpkg's bin or in Windows: \${unresolved}\")
  endif()
")

# The licence texts of the libraries in the package, Qt's LGPL among them (vcpkg keeps each
# port's in share/PORT/copyright), and of the flasher stub that the program carries.
install(DIRECTORY "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/share/" DESTINATION licenses
        FILES_MATCHING PATTERN "copyright")
install(FILES "${PROJECT_SOURCE_DIR}/third_party/stub/node_modules/esptool-js/LICENSE"
        DESTINATION licenses/esptool-js RENAME copyright)

# main.cpp looks for qtbase_ru.qm in translations/ beside the program.
find_file(LUMIVANE_QTBASE_RU qtbase_ru.qm REQUIRED NO_DEFAULT_PATH
          PATHS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS} ${QT6_INSTALL_PREFIX}/translations/Qt6
                ${QT6_INSTALL_PREFIX}/translations)
install(FILES ${LUMIVANE_QTBASE_RU} DESTINATION translations)

# The guide for checking the program with real boards travels with it: testers get the ZIP.
install(FILES ${PROJECT_SOURCE_DIR}/docs/hardware-check.md DESTINATION .)

set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
include(InstallRequiredSystemLibraries)

set(CPACK_PACKAGE_NAME "ESP32-Lumivane-Installer")
set(CPACK_PACKAGE_VENDOR "ESP32 Lumivane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ESP32 Lumivane USB installer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "ESP32-Lumivane-Installer-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "ESP32 Lumivane Installer")
set(CPACK_PACKAGE_EXECUTABLES "lumivane-installer" "ESP32 Lumivane")
set(CPACK_GENERATOR "ZIP;NSIS")
set(CPACK_NSIS_DISPLAY_NAME "ESP32 Lumivane Installer")
set(CPACK_NSIS_PACKAGE_NAME "ESP32 Lumivane Installer ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/src/app/windows/lumivane.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/src/app/windows/lumivane.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME "lumivane-installer.exe")
# "Run ESP32 Lumivane" on the last page: the installer runs as administrator, and a program
# it started would too, with its data in the administrator's profile. Explorer starts it
# instead, as the user who is signed in. (NSIS comments start with # here: a semicolon
# would split the CMake list.)
set(CPACK_NSIS_DEFINES "
  # Started through Explorer, with the rights of the user who is signed in.
  !define MUI_FINISHPAGE_RUN
  !define MUI_FINISHPAGE_RUN_FUNCTION LumivaneStartAsUser
  Function LumivaneStartAsUser
    Exec '\"$WINDIR\\explorer.exe\" \"$INSTDIR\\lumivane-installer.exe\"'
  FunctionEnd")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
include(CPack)
