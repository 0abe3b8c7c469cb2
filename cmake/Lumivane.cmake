# lumivane_library(NAME [EXCLUDE FILES...] DEPS...): a static library of every .cpp in the
# current folder but the excluded ones, with the src/ folder on the include path so that
# headers are included as "core/json.h".
function(lumivane_library name)
  cmake_parse_arguments(L "" "" "EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(file ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_UNPARSED_ARGUMENTS})
  endif()
endfunction()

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
