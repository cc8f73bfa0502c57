# Build rules shared by every library below src/.

add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
# A dropped `Result` (a [[nodiscard]] type) is an error, not a warning.
add_compile_options(-Werror=unused-result)

include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KORVANE_HAVE_LLD)
if(KORVANE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

option(KORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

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
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${deps} ${ARG_EXTERNAL})
  endif()

  if(tests)
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${target}_test --gtest_brief=1
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endfunction()
