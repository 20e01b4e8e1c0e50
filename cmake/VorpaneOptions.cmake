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

# The `run` and `tsan` builds compile each target's sources in batches (CMAKE_UNITY_BUILD, in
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

# The hardening Debian builds its packages with, as dpkg-buildflags gives it (every feature on,
# bindnow included): fortified libc calls, the strong stack protector, format checks, and a
# read-only relocation table bound at start (relro, now). The build type keeps its own
# optimisation and debug information (dpkg's -O2 and -g are left out); fortification needs an
# optimised build. The `run` preset, which makes the Debian package, turns it on.
option(VORPANE_HARDEN "Compile and link with Debian's hardening flags (dpkg-buildflags)" OFF)
if(VORPANE_HARDEN)
  if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    message(FATAL_ERROR "VORPANE_HARDEN needs an optimised build type (fortification does "
      "nothing without optimisation), not '${CMAKE_BUILD_TYPE}'")
  endif()
  find_program(VORPANE_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(_kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        ${VORPANE_DPKG_BUILDFLAGS} --get ${_kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    list(FILTER _flags EXCLUDE REGEX "^(-g[0-9]*|-O.*)$")
    set(_vorpane_${_kind} ${_flags})
  endforeach()
  message(STATUS "Hardening: ${_vorpane_CPPFLAGS} ${_vorpane_CXXFLAGS} ${_vorpane_LDFLAGS}")
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:${_vorpane_CPPFLAGS}>"
    "$<$<COMPILE_LANGUAGE:C>:${_vorpane_CFLAGS}>"
    "$<$<COMPILE_LANGUAGE:CXX>:${_vorpane_CXXFLAGS}>")
  add_link_options(${_vorpane_LDFLAGS})
endif()

# LLVM's linker links the large debug builds of the test executables about four times faster
# than the default one; scripts/setup.sh installs it, and a machine without it links as before.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" VORPANE_HAVE_LLD)
if(VORPANE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# A target compiled as a single unit (one source, or in a batched build all its sources in one
# batch) gains nothing from a precompiled header: building the header costs more than parsing it
# once. vorpane_drop_single_unit_pch() turns the header off for every such target of the project,
# except a target whose header others reuse (REUSE_FROM). Call it once, after every target.
function(vorpane_drop_single_unit_pch)
  set(targets "")
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(own DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${own})
    list(APPEND folders ${below})
  endwhile()
  set(donors "")
  foreach(target IN LISTS targets)
    get_target_property(donor ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(donor)
      list(APPEND donors ${donor})
    endif()
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(INTERFACE_LIBRARY|UTILITY)$" OR target IN_LIST donors)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    set(batched 0)
    set(alone 0)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.(cc|cpp|cxx)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
      get_source_file_property(skip ${source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      if(skip)
        math(EXPR alone "${alone} + 1")
      else()
        math(EXPR batched "${batched} + 1")
      endif()
    endforeach()
    get_target_property(unity ${target} UNITY_BUILD)
    get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
    if(unity AND batched GREATER 0 AND (NOT batch OR batched LESS_EQUAL batch))
      set(batched 1)
    endif()
    math(EXPR units "${alone} + ${batched}")
    if(units LESS_EQUAL 1)
      set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
