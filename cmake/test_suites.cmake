# CTest runs a test executable one suite (a fixture's tests) per process. A
# process start under the sanitizers, with Qt and its fonts loaded, costs
# more than most of our tests do; a suite still fails on its own, and its
# output names the failing test.
#
#   tw_add_test_suites(TARGET [TIMEOUT seconds] [PROPERTIES name value ...])
#
# The suites are listed from the executable itself each time CTest starts, so
# a new suite needs no CMake edit. The PROPERTIES go on every suite's test.
function(tw_add_test_suites target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "PROPERTIES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  # Each value is bracket-quoted so a list (ENVIRONMENT a=1;b=2) stays whole.
  set(props "")
  set(is_name TRUE)
  foreach(p IN LISTS ARG_PROPERTIES)
    if(is_name)
      string(APPEND props " ${p}")
      set(is_name FALSE)
    else()
      string(APPEND props " [==[${p}]==]")
      set(is_name TRUE)
    endif()
  endforeach()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT "\
set(exe [==[$<TARGET_FILE:${target}>]==])
if(NOT EXISTS \"\${exe}\")
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
  return()
endif()
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND \"\${exe}\" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE listing_noise RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  add_test(${target}_CANNOT_LIST \"\${exe}\" --gtest_list_tests)
  return()
endif()
string(REPLACE \"\\n\" \";\" lines \"\${listing}\")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends its name with a dot.
  if(line MATCHES \"^([A-Za-z_][A-Za-z0-9_/]*)\\\\.\")
    set(suite \"\${CMAKE_MATCH_1}\")
  else()
    continue()
  endif()
  if(NOT suite MATCHES \"^DISABLED_\")
    add_test(\"\${suite}\" \"\${exe}\" \"--gtest_filter=\${suite}.*\")
    set_tests_properties(\"\${suite}\" PROPERTIES TIMEOUT ${ARG_TIMEOUT}${props})
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
