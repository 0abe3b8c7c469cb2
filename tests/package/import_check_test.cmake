# The package import check must fail where a DLL is missing and pass where it is there: a
# program that imports a DLL of its own is checked once without the DLL beside it and once
# with it, and run under Wine in the second folder.
cmake_minimum_required(VERSION 3.25)
foreach(var CHECK OBJDUMP PROGRAM LIBRARY WORK RUN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/without" "${WORK}/with")
file(COPY "${PROGRAM}" DESTINATION "${WORK}/without")
file(COPY "${PROGRAM}" "${LIBRARY}" DESTINATION "${WORK}/with")
get_filename_component(library_name "${LIBRARY}" NAME)

execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DFOLDER=${WORK}/without -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed a folder without ${library_name}:\n${out}${err}")
endif()
if(NOT err MATCHES "${library_name} \\(imported by ")
  message(FATAL_ERROR "the check failed without naming ${library_name}:\n${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DFOLDER=${WORK}/with -P ${CHECK}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the check refused a folder with everything in it:\n${out}${err}")
endif()
get_filename_component(program_name "${PROGRAM}" NAME)
execute_process(COMMAND ${RUN} "${WORK}/with/${program_name}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the program of the complete folder did not start under Wine (${status})")
endif()
