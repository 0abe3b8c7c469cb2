# Assembles the folder that a Windows user unpacks, and its ZIP, for the MinGW-w64 build
# (there is no windeployqt for a cross build): the program, the plugins and files it is
# given, and every DLL that the program and those plugins import, found in the SEARCH folders
# and copied with what they import in turn, until only Windows' own DLLs are left. A DLL
# found nowhere fails the assembly. The copies are stripped of their symbols and debug
# information (the MinGW runtime's DLLs carry them).
#
#   cmake -DOBJDUMP=... -DSTRIP=... -DPROGRAM=a.exe -DSEARCH="dir;dir" -DPLACE="source|folder;..."
#         -DOUT=<folder> -DZIP=<file.zip> -P AssembleWindowsPackage.cmake
#
# PLACE lists the other files, each as "source path|folder in the package" (. for the top).
# The folder is assembled beside OUT and takes OUT's place in one rename; the ZIP holds it as
# its one top folder, as CPack's ZIP of the MSVC build does.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/PeImports.cmake)

foreach(needed OBJDUMP STRIP PROGRAM SEARCH OUT ZIP)
  if(NOT ${needed})
    message(FATAL_ERROR "AssembleWindowsPackage.cmake needs -D${needed}=...")
  endif()
endforeach()

get_filename_component(name "${OUT}" NAME)
get_filename_component(parent "${OUT}" DIRECTORY)
set(staging "${parent}/${name}.new")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}")

set(binaries "")
function(place source folder)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "${source} does not exist")
  endif()
  file(MAKE_DIRECTORY "${staging}/${folder}")
  file(COPY "${source}" DESTINATION "${staging}/${folder}")
  get_filename_component(file_name "${source}" NAME)
  if(file_name MATCHES "\\.(exe|dll)$")
    set(binaries ${binaries} "${staging}/${folder}/${file_name}" PARENT_SCOPE)
  endif()
endfunction()

place("${PROGRAM}" .)
foreach(entry ${PLACE})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 source)
  list(GET entry 1 folder)
  place("${source}" "${folder}")
endforeach()

# Each binary's imports: Windows' own stay where they are, the others are fetched to the top.
set(queue ${binaries})
set(missing "")
while(queue)
  list(POP_FRONT queue binary)
  lumivane_pe_imports(imports "${OBJDUMP}" "${binary}")
  foreach(dll ${imports})
    lumivane_is_windows_dll(own "${dll}")
    if(own OR EXISTS "${staging}/${dll}")
      continue()
    endif()
    set(found "")
    foreach(folder ${SEARCH})
      if(EXISTS "${folder}/${dll}")
        set(found "${folder}/${dll}")
        break()
      endif()
    endforeach()
    if(found)
      place("${found}" .)
      list(APPEND queue "${staging}/${dll}")
    else()
      file(RELATIVE_PATH shown "${staging}" "${binary}")
      list(APPEND missing "${dll} (imported by ${shown})")
    endif()
  endforeach()
endwhile()
if(missing)
  list(REMOVE_DUPLICATES missing)
  list(JOIN missing "\n  " listed)
  message(FATAL_ERROR "Not found in ${SEARCH}, and not Windows' own:\n  ${listed}")
endif()

foreach(binary ${binaries})
  execute_process(COMMAND "${STRIP}" --strip-unneeded "${binary}" RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${STRIP} failed on ${binary}: ${errors}")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(RENAME "${staging}" "${OUT}")

get_filename_component(zip_name "${ZIP}" NAME)
get_filename_component(zip_folder "${ZIP}" DIRECTORY)
file(REMOVE "${zip_folder}/${zip_name}.new")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${zip_folder}/${zip_name}.new" --format=zip "${name}"
                WORKING_DIRECTORY "${parent}" RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the ZIP of ${OUT} was not made: ${errors}")
endif()
file(RENAME "${zip_folder}/${zip_name}.new" "${ZIP}")
list(LENGTH binaries count)
message(STATUS "${OUT}: ${count} programs and DLLs, every import in it or Windows' own; ${ZIP}")
