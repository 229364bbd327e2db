# Warning and code-generation options for our own code.
option(KELDC_STRICT_CONVERSION
       "Also warn (as errors) about implicit conversions that may change a value or its sign" ON)

function(keldc_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
                         $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
  if(KELDC_STRICT_CONVERSION)
    target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion)
  endif()
  # GCC 12 reports std::string appends inlined at -O3 as overlapping memcpy (a false positive,
  # GCC bug 105329).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
endfunction()

# The library: no exceptions, no RTTI, hidden symbols (only the generated stubs are exported).
function(keldc_library_options target)
  keldc_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)
endfunction()
