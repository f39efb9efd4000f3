# Build conventions shared by every directory.

if(MSVC)
  message(FATAL_ERROR "Build with GCC or Clang (MinGW-w64 for Windows).")
endif()

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
# Errors only where someone acts on them (scripts/test, development): a user's
# or packager's other compiler and flags may warn where ours do not.
if(KDC_WERROR)
  add_compile_options(-Werror)
endif()

# Reproducible builds: with SOURCE_DATE_EPOCH set (the compiler then takes
# __DATE__ and __TIME__ from it), two builds of one commit give the same
# program, wherever the source and build directories are. The build directory
# is mapped last, so that it wins over the source directory that may hold it.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()
if(WIN32)
  # No link time in the executable's header.
  add_link_options(-Wl,--no-insert-timestamp)
endif()

if(KDC_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(KDC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KDC_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A library of the product: no exceptions, no RTTI, includes from the root.
function(kdc_product_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# A GoogleTest executable registered with CTest.
#   kdc_test(name SOURCES a.cc b.cc LIBS lib1 lib2)
function(kdc_test name)
  if(NOT KDC_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

# A libFuzzer target, run for KDC_FUZZ_SECONDS under CTest on its seeds.
#   kdc_fuzz_target(name SOURCES a.cc LIBS lib1 SEEDS dir)
function(kdc_fuzz_target name)
  if(NOT KDC_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}.short_run
           COMMAND ${name} -max_total_time=${KDC_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                   -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}- ${work} ${F_SEEDS})
endfunction()

# A Google Benchmark executable (not run by CTest).
function(kdc_benchmark name)
  if(NOT KDC_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
