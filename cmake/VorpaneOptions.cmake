# Compiler flags for every target of the project, in one place.
# Targets opt in with vorpane_target_defaults(<target>).

option(VORPANE_WERROR "Treat warnings as errors" OFF)
set(VORPANE_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address;undefined' or 'thread'")

set(VORPANE_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wmissing-declarations
  # GCC 12 reports std::string assignments inlined at -O2/-O3 as overlapping copies (its bug
  # 105329), std::string concatenations as out-of-bounds copies (bugs 105651, 107138), and a
  # string of a size it knows moved out of a std::optional as an overread of the small-string
  # buffer, which stops every optimised build under -Werror.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
  $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds>
  $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow>
  $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overread>)

function(vorpane_target_defaults target)
  target_compile_options(${target} PRIVATE ${VORPANE_WARNINGS})
  if(VORPANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The sanitizer builds compile each target's sources in batches (CMAKE_UNITY_BUILD, in
# CMakePresets.json): that halves what they cost. A source whose file-local names clash with
# another's in a batch is compiled on its own: vorpane_compile_alone(<source>...), in the folder
# that defines its target.
function(vorpane_compile_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

if(VORPANE_SANITIZE)
  list(JOIN VORPANE_SANITIZE "," _vorpane_san)
  add_compile_options(-fsanitize=${_vorpane_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_vorpane_san})
endif()

# LLVM's linker links the large debug builds of the test executables about four times faster
# than the default one; scripts/setup.sh installs it, and a machine without it links as before.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" VORPANE_HAVE_LLD)
if(VORPANE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
