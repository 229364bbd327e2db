# keldc_compat_library(<target> <file name> <version script> <sources...>)
# A drop-in shared library: its own sources with the library's objects linked in statically;
# the version script leaves only the peer library's names global, so none of ours leak. The
# file name is also the SONAME, written into ${KELDC_COMPAT_DIR}.
function(keldc_compat_library target file map)
  add_library(${target} SHARED ${ARGN} ${CMAKE_SOURCE_DIR}/src/core/cpu.cpp
              ${KELDC_GEN_DIR}/entry_table.S $<TARGET_OBJECTS:keldc_objs>)
  add_dependencies(${target} keldc_generated)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src
                             ${CMAKE_SOURCE_DIR}/formats ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE KELDC_BUILDING=1 KELDC_STATIC=1)
  keldc_library_options(${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${file} PREFIX "" SUFFIX "" NO_SONAME ON
                        LIBRARY_OUTPUT_DIRECTORY ${KELDC_COMPAT_DIR}
                        LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${map})
  target_link_options(${target} PRIVATE -Wl,-soname,${file}
                      -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/${map})
  if(NOT KELDC_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION lib/keldc/compat)
endfunction()
