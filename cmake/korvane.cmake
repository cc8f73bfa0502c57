# Build rules shared by every library below src/.

add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
# A dropped `Result` (a [[nodiscard]] type) is an error, not a warning.
add_compile_options(-Werror=unused-result)

# lld, when it builds a correct unwind search table. GCC writes an FDE of
# zero length for a function part with no instructions (an empty .cold
# partition, a body of only __builtin_unreachable), at the address of the next
# function. lld up to at least 14 keeps such FDEs in the .eh_frame_hdr search
# table and, of two FDEs at one address, keeps the first: the next function
# then has no unwind entry and an exception thrown through it aborts in the
# unwinder (GNU ld leaves zero-length FDEs out of the table). The probe
# places such an FDE right before a function that throws; where the exception
# is not caught, the build links with the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KORVANE_HAVE_LLD)
if(KORVANE_HAVE_LLD AND NOT DEFINED KORVANE_LLD_UNWIND_OK)
  try_run(probe_run probe_compiled ${CMAKE_BINARY_DIR}/lld_unwind_probe
          ${CMAKE_CURRENT_LIST_DIR}/lld_unwind_probe.cc LINK_OPTIONS -fuse-ld=lld)
  if(probe_compiled AND probe_run EQUAL 0)
    set(KORVANE_LLD_UNWIND_OK ON CACHE INTERNAL "lld keeps the unwind entry next to an empty FDE")
  else()
    set(KORVANE_LLD_UNWIND_OK OFF CACHE INTERNAL "lld keeps the unwind entry next to an empty FDE")
  endif()
endif()
if(KORVANE_HAVE_LLD AND KORVANE_LLD_UNWIND_OK)
  add_link_options(-fuse-ld=lld)
elseif(KORVANE_HAVE_LLD)
  message(STATUS "lld drops unwind entries next to empty functions: linking with the default linker")
endif()

# A sanitizer report stops the process, so that it fails the test that
# caused it.
option(KORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# Compilers and linkers at once, by memory: a sanitized compile of the
# heaviest sources takes about KORVANE_MIB_PER_JOB MiB, so a machine with
# fewer MiB per core than that runs fewer jobs than it has cores.
cmake_host_system_information(RESULT korvane_mib QUERY TOTAL_PHYSICAL_MEMORY)
if(KORVANE_SANITIZE)
  set(korvane_mib_per_job 2560)
else()
  set(korvane_mib_per_job 1280)
endif()
math(EXPR korvane_jobs "${korvane_mib} / ${korvane_mib_per_job}")
if(korvane_jobs LESS 1)
  set(korvane_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS korvane_compile=${korvane_jobs} korvane_link=${korvane_jobs})
set(CMAKE_JOB_POOL_COMPILE korvane_compile)
set(CMAKE_JOB_POOL_LINK korvane_link)

# Test executables are compiled at -O1 when the build optimises at -O2 or
# -O3: they are compiled once and run briefly, and -O1 takes markedly less
# compile time. The debug build keeps its own flags.
string(TOUPPER "${CMAKE_BUILD_TYPE}" korvane_build_type)
if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${korvane_build_type}}" MATCHES "-O[23]")
  set(KORVANE_TEST_COMPILE_OPTIONS -O1)
else()
  set(KORVANE_TEST_COMPILE_OPTIONS)
endif()

# Precompiled headers per target: the standard headers most sources use,
# fmt, and GoogleTest for the test executables.
option(KORVANE_PCH "Precompile the most used standard, fmt and GoogleTest headers" ON)
set(KORVANE_PCH_HEADERS
    <algorithm> <cstdint> <expected> <optional> <span> <string> <string_view> <utility>
    <variant> <vector> <fmt/format.h>)

# korvane_library(NAME [DEPS lib...] [EXTERNAL target...])
#
# Declares the static library korvane_NAME from every .cc file below the
# current directory except *_test.cc, and the test executable
# korvane_NAME_test from the *_test.cc files, registered with CTest.
# DEPS name other korvane libraries (without the prefix); EXTERNAL names
# imported targets.
function(korvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTERNAL" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(sources)
  set(tests)
  foreach(f IN LISTS all_sources)
    if(f MATCHES "_test\\.cc$")
      list(APPEND tests ${f})
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()
  set(deps)
  foreach(d IN LISTS ARG_DEPS)
    list(APPEND deps korvane_${d})
  endforeach()

  set(target korvane_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${deps} ${ARG_EXTERNAL})
    if(KORVANE_PCH)
      target_precompile_headers(${target} PRIVATE ${KORVANE_PCH_HEADERS})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${deps} ${ARG_EXTERNAL})
  endif()

  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(${target}_test PRIVATE ${KORVANE_TEST_COMPILE_OPTIONS})
    if(KORVANE_PCH)
      target_precompile_headers(${target}_test PRIVATE ${KORVANE_PCH_HEADERS} <gtest/gtest.h>)
    endif()
    add_test(NAME ${name} COMMAND ${target}_test --gtest_brief=1
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()
