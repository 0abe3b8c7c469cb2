# Checks that a Windows package can start: every DLL that its programs import, and the DLLs
# those import in turn, lies in the package or is one of Windows' own. The plugins in its
# subfolders (Qt's platform and style plugins, loaded at run time) are checked the same way.
# MinGW's objdump reads the import tables of MSVC's binaries as well as its own.
#
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DFOLDER=<package folder>
#         [-DPROGRAMS=a.exe,b.exe] -P CheckPackageImports.cmake
#
# PROGRAMS defaults to every .exe at the top of FOLDER. Fails naming each DLL that is missing
# and what imports it.

cmake_minimum_required(VERSION 3.25)

if(NOT OBJDUMP OR NOT FOLDER)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=... -DFOLDER=... [-DPROGRAMS=...] -P CheckPackageImports.cmake")
endif()
get_filename_component(FOLDER "${FOLDER}" ABSOLUTE)
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
if(NOT IS_DIRECTORY "${FOLDER}")
  message(FATAL_ERROR "no package folder ${FOLDER}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/PeImports.cmake)

function(lower_name out name)
  string(TOLOWER "${name}" name)
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# The DLLs at the top of the package, by lower-case name.
file(GLOB top_files RELATIVE "${FOLDER}" "${FOLDER}/*")
set(packaged "")
foreach(file ${top_files})
  lower_name(lower "${file}")
  list(APPEND packaged "${lower}")
  set(path_of_${lower} "${FOLDER}/${file}")
endforeach()

set(roots "")
if(PROGRAMS)
  foreach(program ${PROGRAMS})
    list(APPEND roots "${FOLDER}/${program}")
  endforeach()
else()
  file(GLOB roots "${FOLDER}/*.exe")
endif()
if(NOT roots)
  message(FATAL_ERROR "no program to check in ${FOLDER}")
endif()
file(GLOB_RECURSE plugins "${FOLDER}/*/*.dll")
list(APPEND roots ${plugins})

set(queue ${roots})
set(checked "")
set(missing "")
while(queue)
  list(POP_FRONT queue binary)
  if(binary IN_LIST checked)
    continue()
  endif()
  list(APPEND checked "${binary}")
  lumivane_pe_imports(imports "${OBJDUMP}" "${binary}")
  file(RELATIVE_PATH shown "${FOLDER}" "${binary}")
  foreach(dll ${imports})
    lower_name(lower "${dll}")
    if(lower IN_LIST packaged)
      list(APPEND queue "${path_of_${lower}}")
    else()
      lumivane_is_windows_dll(system "${dll}")
      if(NOT system)
        list(APPEND missing "${dll} (imported by ${shown})")
      endif()
    endif()
  endforeach()
endwhile()

list(LENGTH checked count)
if(missing)
  list(REMOVE_DUPLICATES missing)
  list(JOIN missing "\n  " listed)
  message(FATAL_ERROR "The package in ${FOLDER} cannot start: these DLLs are neither in it nor Windows' own:\n  ${listed}")
endif()
message(STATUS "Every import of ${count} binaries in ${FOLDER} is in the package or Windows' own")
