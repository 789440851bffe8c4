# shadowmap_test(NAME SOURCES ... LIBS ... [DESKTOP] [LABELS ...] [TIMEOUT s])
#
# One GoogleTest executable, its cases registered with CTest. Tests run on Qt's offscreen
# platform unless marked DESKTOP, which need a real X server (scripts/test runs under xvfb-run).
# The working directory is the source tree's root so that tests can find media/ and fixtures.
function(shadowmap_test name)
  cmake_parse_arguments(T "DESKTOP" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE SHADOWMAP_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(labels ${T_LABELS})
  if(T_DESKTOP)
    list(APPEND labels desktop)
    set(env "")
  else()
    list(APPEND labels unit)
    set(env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}"
    DISCOVERY_TIMEOUT 60)
endfunction()
