# lumivane_for_this_system(VAR FILES...): those of FILES that this system builds. A platform
# file says by its name where it belongs: *_win.cpp on Windows; *_posix.cpp on every other
# system, *_linux.cpp on Linux; *_openssl.cpp and *_curl.cpp where Windows' own libraries
# (CNG, WinHTTP) do not stand in for them.
function(lumivane_for_this_system var)
  set(sources ${ARGN})
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_(posix|linux|openssl|curl)\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
      list(FILTER sources EXCLUDE REGEX "_linux\\.cpp$")
    endif()
  endif()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# lumivane_platform_sources(VAR DIR): the .cpp files of DIR that this system builds.
function(lumivane_platform_sources var dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  lumivane_for_this_system(sources ${sources})
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# lumivane_library(NAME DEPS...): a static library of the current folder's .cpp files that
# this system builds. Its public face is include/ (headers included as "esp/connection.h");
# its own headers in private/ are seen by its own files alone, so another library that
# includes one fails to build. Tests, benchmarks and fuzz targets look inside on purpose
# (lumivane_see_internals). DEPS are linked publicly: the link lines are the layers.
function(lumivane_library name)
  lumivane_platform_sources(sources ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(${name} STATIC ${sources})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  lumivane_private_headers(${name})
  target_link_libraries(${name} PUBLIC ${ARGN})
  set_property(GLOBAL APPEND PROPERTY LUMIVANE_LIBRARIES ${name})
endfunction()

# lumivane_private_headers(TARGET): the folder's private/ headers, for TARGET's own files
# and for the test programs that look inside.
function(lumivane_private_headers name)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/private)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/private)
    set_property(GLOBAL APPEND PROPERTY LUMIVANE_PRIVATE_INCLUDE_DIRS ${CMAKE_CURRENT_SOURCE_DIR}/private)
  endif()
endfunction()

# lumivane_see_internals(): every target of the calling folder and those below it sees the
# private headers of every library: white-box tests of a parser or a protocol step need them.
macro(lumivane_see_internals)
  get_property(lumivane_internal_dirs GLOBAL PROPERTY LUMIVANE_PRIVATE_INCLUDE_DIRS)
  include_directories(${lumivane_internal_dirs})
endmacro()

# lumivane_add_subdirectories(A B ...): adds each listed subfolder that exists yet.
macro(lumivane_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()

# lumivane_test(NAME LABEL SOURCES... LIBS ... [WRAPPER COMMAND...]): one GoogleTest executable
# registered with ctest. Under Wine, WRAPPER runs first and is handed the command that runs
# the program (it starts what the program needs beside Wine).
function(lumivane_test name label)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;WRAPPER" ${ARGN})
  lumivane_for_this_system(T_SOURCES ${T_SOURCES})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(LUMIVANE_WINE_TESTS)
    # Under Wine each process start costs up to seconds: the program runs whole, split into
    # shards that ctest runs side by side, and reports only its failures.
    set(shards 3)
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
      if(T_WRAPPER)
        add_test(NAME ${name}/${shard}
                 COMMAND ${T_WRAPPER} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}> --gtest_brief=1)
      else()
        add_test(NAME ${name}/${shard} COMMAND ${name} --gtest_brief=1)
      endif()
      set_tests_properties(${name}/${shard} PROPERTIES LABELS ${label}
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    include(GoogleTest)
    gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# lumivane_runtime_dlls(TARGET): where a build must say how a Qt program gets its C++ runtime
# (the MinGW cross build, cmake/QtMingw.cmake), it says so; elsewhere there is nothing to say.
if(NOT COMMAND lumivane_runtime_dlls)
  function(lumivane_runtime_dlls target)
  endfunction()
endif()
