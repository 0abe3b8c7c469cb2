# Two checks of the libraries' layers, registered once every library is defined.
# - The README's layers line says what the link lines say (cmake/CheckLayers.cmake).
# - A library's private headers stay its own: a file of lumivane_core that includes one of
#   lumivane_esp's does not build (cmake/CheckPrivateHeaders.cmake).
get_property(libraries GLOBAL PROPERTY LUMIVANE_LIBRARIES)
set(edges)
foreach(library ${libraries})
  get_target_property(links ${library} LINK_LIBRARIES)
  string(REPLACE "lumivane_" "" from ${library})
  foreach(link ${links})
    if(link IN_LIST libraries)
      string(REPLACE "lumivane_" "" to ${link})
      list(APPEND edges "${from}>${to}")
    endif()
  endforeach()
endforeach()
string(REPLACE ";" "|" edges "${edges}")
add_test(NAME layers_line_of_the_readme_matches_the_link_lines
         COMMAND ${CMAKE_COMMAND} -DREADME=${PROJECT_SOURCE_DIR}/README.md "-DEDGES=${edges}"
                 -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
set_tests_properties(layers_line_of_the_readme_matches_the_link_lines PROPERTIES LABELS tools)

if(NOT MSVC)
  add_test(NAME layers_private_headers_refused_to_other_libraries
           COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER}
                   "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:lumivane_core,INCLUDE_DIRECTORIES>,|>"
                   -DWORK=${CMAKE_BINARY_DIR}/private-header-probe
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckPrivateHeaders.cmake)
  set_tests_properties(layers_private_headers_refused_to_other_libraries PROPERTIES LABELS tools)
endif()
