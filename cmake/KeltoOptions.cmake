# Compiler settings every Kelto target shares: warnings, and optional sanitizers.

add_library(kelto_options INTERFACE)
add_library(kelto::options ALIAS kelto_options)
target_compile_options(kelto_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough)
if(KELTO_WERROR)
  target_compile_options(kelto_options INTERFACE -Werror)
endif()

if(KELTO_SANITIZE)
  target_compile_options(kelto_options INTERFACE
    -fsanitize=${KELTO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(kelto_options INTERFACE -fsanitize=${KELTO_SANITIZE})
endif()

# kelto_add_tests(<name> SOURCES <files...> LIBS <targets...> [ENVIRONMENT <VAR=value>...]
#                 [PRECOMPILE <headers...>])
# One GoogleTest executable per package; every case becomes a CTest test.
# An executable of several files parses GoogleTest (and any PRECOMPILE headers)
# once, as a precompiled header, instead of once per file.
function(kelto_add_tests name)
  if(NOT KELTO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT;PRECOMPILE" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kelto::options GTest::gtest GTest::gtest_main)
  # The code under test keeps the build's optimisation: it lives in the
  # libraries. The tests' own files (assertions, fixtures, coroutine scaffolding)
  # compile unoptimised, in half the time they take at -O3.
  target_compile_options(${name} PRIVATE -O0)
  list(LENGTH ARG_SOURCES source_count)
  if(source_count GREATER 1)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> ${ARG_PRECOMPILE})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()
