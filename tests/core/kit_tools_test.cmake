# kitgen output passes kit-check; damaged kits fail with the exact message on the last line
# of standard error. RUN, when given, runs the programs (Wine for the Windows build, whose
# output has CR LF line ends and which names the folder as Z:\...).
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND ${RUN} ${KITGEN} --version 3.1.4 --out ${WORK} --tiny-segments RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "kitgen failed: ${rc}")
endif()
execute_process(COMMAND ${RUN} ${KIT_CHECK} ${WORK}/kit RESULT_VARIABLE rc OUTPUT_VARIABLE out)
string(REPLACE "\r\n" "\n" out "${out}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "^OK 3\\.1\\.4\n0x01000 +[0-9]+ [0-9a-f]+\n0x08000 .*\n0x0e000 .*\n0x10000 ")
  message(FATAL_ERROR "kit-check refused a generated kit: ${rc}\n${out}")
endif()

function(expect_refusal what message)
  execute_process(COMMAND ${RUN} ${KIT_CHECK} ${WORK}/kit RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" err "${err}")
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
if(RUN)
  string(REPLACE "/" "\\" missing "Z:${WORK}/kit/INSTALL.md")
else()
  set(missing "${WORK}/kit/INSTALL.md")
endif()
expect_refusal("missing file" "Неполный или неверный комплект релиза: не удалось найти «${missing}»: нет такого файла или папки")

# What kitgen leaves on disk: a bare --flash-image name is a file in the current folder, and a
# failure leaves nothing it made behind (no DIR/kit, no folder it created, no temporary file).
set(place "${WORK} outputs")
file(REMOVE_RECURSE "${place}")
file(MAKE_DIRECTORY "${place}")

# contents(VARIABLE): what lies in the folder, relative and sorted, hidden names included.
function(contents variable)
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${place}" "${place}/*")
  list(SORT found)
  set(${variable} "${found}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${RUN} ${KITGEN} --out release --flash-image bare.bin WORKING_DIRECTORY "${place}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
file(SIZE "${place}/bare.bin" flash_size)
if(NOT rc EQUAL 0 OR NOT flash_size EQUAL 4194304 OR NOT EXISTS "${place}/release/kit/release.json"
   OR NOT EXISTS "${place}/release/site/software/esp32-lumivane/version.json")
  message(FATAL_ERROR "kitgen with a bare flash image name: exit ${rc}, flash ${flash_size} bytes\n${err}")
endif()
contents(after)
list(FILTER after INCLUDE REGEX "\\.kitgen-|\\.part-")
if(after)
  message(FATAL_ERROR "kitgen left temporary names behind: ${after}")
endif()

# expect_nothing_made(WHAT ARGS...): kitgen fails with status 1 and the folder holds what it held.
function(expect_nothing_made what)
  contents(before)
  execute_process(COMMAND ${RUN} ${KITGEN} ${ARGN} WORKING_DIRECTORY "${place}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  contents(after)
  if(NOT rc EQUAL 1 OR NOT out STREQUAL "" OR err STREQUAL "")
    message(FATAL_ERROR "${what}: exit ${rc}, expected 1 with a reason\n${out}${err}")
  endif()
  if(NOT after STREQUAL before)
    message(FATAL_ERROR "${what}: the failure changed the folder\nbefore: ${before}\nafter: ${after}")
  endif()
endfunction()

# The flash image cannot be written (its folder is a file) once the kit and the site are made.
file(WRITE "${place}/blocker" "a file, not a folder")
expect_nothing_made("flash image under a file" --out new/release --flash-image blocker/flash.bin)
file(MAKE_DIRECTORY "${place}/existing")
expect_nothing_made("flash image under a file, DIR there already" --out existing --flash-image blocker/flash.bin)
# Nothing is overwritten, and a refusal makes nothing either.
expect_nothing_made("DIR/kit exists" --out release --flash-image other.bin)
expect_nothing_made("the flash image exists" --out release3 --flash-image bare.bin)
