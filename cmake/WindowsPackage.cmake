# The package users install on Windows, built by the windows-msvc preset (MSVC with vcpkg):
# lumivane-installer.exe with its icon, manifest and version information, the libraries it
# loads beside it, Qt deployed by windeployqt, the toolkit's Russian texts (qtbase_ru.qm,
# Russian OK and Cancel) in translations/, the MSVC runtime and the guide for checking it with
# real boards (hardware-check.md); CPack makes a ZIP and an
# NSIS installer of that folder. Included only where the installer program is built for
# Windows: nothing here runs in the Linux presets.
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
set(CPACK_NSIS_MUI_FINISHPAGE_RUN "lumivane-installer.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
include(CPack)
