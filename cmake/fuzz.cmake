# The fuzz build: clang with libFuzzer, AddressSanitizer and UBSan over the
# libraries that read outside bytes (no Qt Widgets), in a folder of its own
# (scripts/fuzz makes it). The ordinary test build replays the same targets'
# seeds and regressions without clang.
option(TIDEWICK_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(TIDEWICK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TIDEWICK_FUZZ needs clang (CXX=clang++-14)")
  endif()
  if(TIDEWICK_SANITIZE)
    message(FATAL_ERROR "TIDEWICK_FUZZ brings its own sanitizers; leave TIDEWICK_SANITIZE off")
  endif()
  set(TIDEWICK_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(TIDEWICK_BUILD_BENCH OFF CACHE BOOL "" FORCE)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The targets that read the outside services' answers hand them to the
  # program's own HTTPS client in place of the network.
  add_compile_definitions(TW_FUZZ_BUILD=1)
endif()

# The stress build: ThreadSanitizer over the store and the portal, in a folder
# of its own (scripts/stress makes it).
option(TIDEWICK_TSAN "Build the thread stress test under ThreadSanitizer" OFF)
if(TIDEWICK_TSAN)
  if(TIDEWICK_SANITIZE OR TIDEWICK_FUZZ)
    message(FATAL_ERROR "TIDEWICK_TSAN cannot be combined with the other sanitizers")
  endif()
  set(TIDEWICK_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(TIDEWICK_BUILD_BENCH OFF CACHE BOOL "" FORCE)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Only the layers below the widgets: what the fuzz and stress builds compile.
if(TIDEWICK_FUZZ OR TIDEWICK_TSAN)
  set(TW_CORE_ONLY ON)
else()
  set(TW_CORE_ONLY OFF)
endif()
