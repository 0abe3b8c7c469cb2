# The version of the installer and its libraries is the one of project() in the top
# CMakeLists.txt and nowhere else: the code takes it from a generated header
# (project_version.h, through the target lumivane_version), the Windows resources and the
# packages from PROJECT_VERSION. vcpkg's manifest must carry a version of its own; it may
# not drift from this one.
set(LUMIVANE_VERSION_DIR ${PROJECT_BINARY_DIR}/generated/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/project_version.h.in ${LUMIVANE_VERSION_DIR}/project_version.h @ONLY)
add_library(lumivane_version INTERFACE)
target_include_directories(lumivane_version INTERFACE ${LUMIVANE_VERSION_DIR})

file(READ ${PROJECT_SOURCE_DIR}/vcpkg.json vcpkg_manifest)
string(JSON vcpkg_version GET "${vcpkg_manifest}" version)
if(NOT vcpkg_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "vcpkg.json says version ${vcpkg_version}, project() says ${PROJECT_VERSION}: "
                      "write the project's version into vcpkg.json")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/vcpkg.json)
