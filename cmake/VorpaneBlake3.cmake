# The BLAKE3 C implementation that Debian ships in librust-blake3-dev, compiled into the engine
# from its system path (nothing of it is copied into this repository). On x86-64 the SSE2,
# SSE4.1, AVX2 and AVX-512 paths are built and chosen at run time.
#
# Defines the object library vorpane_blake3 and the variable VORPANE_BLAKE3_DIR.

file(GLOB _blake3_headers /usr/share/cargo/registry/blake3-*/c/blake3_impl.h)
if(NOT _blake3_headers)
  message(FATAL_ERROR
    "BLAKE3 C sources not found under /usr/share/cargo/registry/blake3-*/c/. "
    "Install the Debian package librust-blake3-dev (scripts/setup.sh does).")
endif()
list(SORT _blake3_headers COMPARE NATURAL ORDER DESCENDING)
list(GET _blake3_headers 0 _blake3_impl)
get_filename_component(VORPANE_BLAKE3_DIR ${_blake3_impl} DIRECTORY)
message(STATUS "BLAKE3 sources: ${VORPANE_BLAKE3_DIR}")

set(_blake3_sources
  ${VORPANE_BLAKE3_DIR}/blake3.c
  ${VORPANE_BLAKE3_DIR}/blake3_dispatch.c
  ${VORPANE_BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  enable_language(ASM)
  list(APPEND _blake3_sources
    ${VORPANE_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
    ${VORPANE_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${VORPANE_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
    ${VORPANE_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
  set(_blake3_defs "")
else()
  set(_blake3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()

add_library(vorpane_blake3 OBJECT ${_blake3_sources})
target_include_directories(vorpane_blake3 PUBLIC ${VORPANE_BLAKE3_DIR})
target_compile_definitions(vorpane_blake3 PRIVATE ${_blake3_defs})
set_target_properties(vorpane_blake3 PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden)
# Optimised even in debug builds: the tests hash files of hundreds of megabytes.
target_compile_options(vorpane_blake3 PRIVATE -O3)
