# kitgen output passes kit-check; damaged kits fail with the exact message on the last line
# of standard error.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${KITGEN} --version 3.1.4 --out ${WORK} --tiny-segments RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kitgen failed: ${rc}")
endif()
execute_process(COMMAND ${KIT_CHECK} ${WORK}/kit RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^OK 3\\.1\\.4\n0x01000 +[0-9]+ [0-9a-f]+\n0x08000 .*\n0x0e000 .*\n0x10000 ")
  message(FATAL_ERROR "kit-check refused a generated kit: ${rc}\n${out}")
endif()

function(expect_refusal what message)
  execute_process(COMMAND ${KIT_CHECK} ${WORK}/kit RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\n$" "" err "${err}")
  string(REGEX MATCH "[^\n]*$" last "${err}")
  if(NOT rc EQUAL 1 OR NOT last STREQUAL "${message}" OR NOT out STREQUAL "")
    message(FATAL_ERROR "${what}: exit ${rc}, last line '${last}', expected '${message}'")
  endif()
endfunction()

file(READ ${WORK}/kit/release.json manifest)
string(REPLACE "\"schema_version\": 1" "\"schema_version\": 2" changed "${manifest}")
file(WRITE ${WORK}/kit/release.json "${changed}")
expect_refusal("schema 2" "Неподдерживаемый продукт, чип или схема релиза.")

file(WRITE ${WORK}/kit/release.json "${manifest}")
file(REMOVE ${WORK}/kit/INSTALL.md)
expect_refusal("missing file" "Неполный или неверный комплект релиза: cannot resolve '${WORK}/kit/INSTALL.md': No such file or directory")
