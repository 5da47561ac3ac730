# vq_add_test(NAME SOURCES src... [LIBS lib...] [LOCKS resource...] [SERIAL] [TIMEOUT s]
#             [RUN_UNDER command...])
#
# One test binary, registered with ctest as one test. LOCKS names shared
# resources of the sandbox ("jack", "avahi", "ntc-ports") that two tests must
# not use at the same time; SERIAL keeps timing-sensitive tests from running
# beside any other test. RUN_UNDER runs the binary through a command that
# prepares what it needs (scripts/lib/pipewire: a PipeWire server for that
# test alone).
# Shared by every test: the sandbox check and a polling wait (tests/support).
add_library(vq_test_support INTERFACE)
target_include_directories(vq_test_support INTERFACE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(vq_test_support INTERFACE GTest::gtest)

function(vq_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LOCKS;RUN_UNDER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vq_test_support GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${ARG_RUN_UNDER} $<TARGET_FILE:${name}>)
  set_property(TEST ${name} PROPERTY SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(ARG_LOCKS)
    set_property(TEST ${name} PROPERTY RESOURCE_LOCK ${ARG_LOCKS})
  endif()
  if(ARG_SERIAL)
    set_property(TEST ${name} PROPERTY RUN_SERIAL TRUE)
  endif()
  if(ARG_TIMEOUT)
    set_property(TEST ${name} PROPERTY TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
