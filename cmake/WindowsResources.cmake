# lumivane_windows_resources(TARGET): the installer's icon, application manifest and version
# information (src/app/windows) compiled into the Windows program TARGET. The manifest goes
# in through the resource script with every compiler, so MSVC's linker is told not to add
# one of its own.
function(lumivane_windows_resources target)
  set(sources ${PROJECT_SOURCE_DIR}/src/app/windows)
  set(generated ${CMAKE_BINARY_DIR}/generated/windows)
  set(LUMIVANE_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(LUMIVANE_ICON_FILE ${sources}/lumivane.ico)
  set(LUMIVANE_MANIFEST_FILE ${generated}/lumivane-installer.manifest)
  configure_file(${sources}/lumivane-installer.manifest.in ${LUMIVANE_MANIFEST_FILE} @ONLY)
  configure_file(${sources}/lumivane-installer.rc.in ${generated}/lumivane-installer.rc @ONLY)
  target_sources(${target} PRIVATE ${generated}/lumivane-installer.rc)
  # Source properties belong to a directory: they must be set where the target is made, which
  # is not where this function is called from (cmake/WindowsPackage.cmake, the top level).
  set_property(SOURCE ${generated}/lumivane-installer.rc TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
               ${LUMIVANE_ICON_FILE} ${LUMIVANE_MANIFEST_FILE})
  if(MSVC)
    target_link_options(${target} PRIVATE /MANIFEST:NO)
  endif()
endfunction()
