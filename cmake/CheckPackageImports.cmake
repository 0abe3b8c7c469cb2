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

# DLLs that every Windows 10 and 11 has in System32. The Visual C++ runtime (vcruntime140,
# msvcp140, ...) is not among them: a package brings its own.
set(system_dlls
  advapi32 authz bcrypt bcryptprimitives cfgmgr32 comctl32 comdlg32 combase crypt32 cryptbase d2d1 d3d11 d3d12
  d3d9 d3dcompiler_47 dbghelp dcomp dnsapi dwmapi dwrite dxgi gdi32 gdiplus hid imm32 iphlpapi kernel32
  kernelbase mpr msimg32 msvcrt mswsock ncrypt netapi32 normaliz ntdll ole32 oleacc oleaut32 opengl32
  powrprof propsys psapi rpcrt4 runtimeobject sechost secur32 setupapi shcore shell32 shlwapi ucrtbase
  user32 userenv usp10 uxtheme version winhttp wininet winmm winspool.drv wintrust wldap32 ws2_32 wtsapi32
  dxva2 mf mfplat mfreadwrite evr glu32 wsock32 credui)

function(lower_name out name)
  string(TOLOWER "${name}" name)
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

function(is_system_dll out name)
  lower_name(name "${name}")
  string(REGEX REPLACE "\\.dll$" "" stem "${name}")
  if(name MATCHES "^(api|ext)-ms-win-" OR stem IN_LIST system_dlls)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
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
  if(NOT EXISTS "${binary}")
    message(FATAL_ERROR "${binary} does not exist")
  endif()
  execute_process(COMMAND "${OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${binary}: ${errors}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  file(RELATIVE_PATH shown "${FOLDER}" "${binary}")
  foreach(line ${imports})
    string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
    string(STRIP "${dll}" dll)
    lower_name(lower "${dll}")
    if(lower IN_LIST packaged)
      list(APPEND queue "${path_of_${lower}}")
    else()
      is_system_dll(system "${dll}")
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
