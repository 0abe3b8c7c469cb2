# What a Windows binary imports, read with MinGW's objdump (which reads MSVC's binaries as well
# as its own), and which DLLs every Windows 10 and 11 has in System32. Shared by the import
# check of a package (CheckPackageImports.cmake) and the MinGW package's assembly
# (AssembleWindowsPackage.cmake); both run in script mode.

# DLLs that every Windows 10 and 11 has in System32. The Visual C++ runtime (vcruntime140,
# msvcp140, ...) and MinGW's (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) are not among
# them: a package brings its own.
set(LUMIVANE_WINDOWS_DLLS
  advapi32 authz bcrypt bcryptprimitives cfgmgr32 comctl32 comdlg32 combase crypt32 cryptbase d2d1 d3d11 d3d12
  d3d9 d3dcompiler_47 dbghelp dcomp dnsapi dwmapi dwrite dxgi gdi32 gdiplus hid imm32 iphlpapi kernel32
  kernelbase mpr msimg32 msvcrt mswsock ncrypt netapi32 normaliz ntdll ole32 oleacc oleaut32 opengl32
  powrprof propsys psapi rpcrt4 runtimeobject sechost secur32 setupapi shcore shell32 shlwapi ucrtbase
  user32 userenv usp10 uxtheme version winhttp wininet winmm winspool.drv wintrust wldap32 ws2_32 wtsapi32
  dxva2 mf mfplat mfreadwrite evr glu32 wsock32 credui)

# lumivane_is_windows_dll(OUT NAME): whether the DLL NAME is one of Windows' own.
function(lumivane_is_windows_dll out name)
  string(TOLOWER "${name}" name)
  string(REGEX REPLACE "\\.dll$" "" stem "${name}")
  if(name MATCHES "^(api|ext)-ms-win-" OR stem IN_LIST LUMIVANE_WINDOWS_DLLS)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# lumivane_pe_imports(OUT OBJDUMP BINARY): the names of the DLLs that BINARY imports.
function(lumivane_pe_imports out objdump binary)
  if(NOT EXISTS "${binary}")
    message(FATAL_ERROR "${binary} does not exist")
  endif()
  execute_process(COMMAND "${objdump}" -p "${binary}" OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${objdump} cannot read ${binary}: ${errors}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
  set(imports "")
  foreach(line ${lines})
    string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
    string(STRIP "${dll}" dll)
    list(APPEND imports "${dll}")
  endforeach()
  set(${out} "${imports}" PARENT_SCOPE)
endfunction()
