# ll_module(NAME <target> [SOURCES ...] [DEPS ...])
#   A static library from the listed sources (default: every *.cpp in the folder),
#   with src/ as the include root. Names are resolved when CMake generates, so a
#   module may name one whose folder is read later.
function(ll_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${M_NAME} STATIC ${M_SOURCES})
  target_include_directories(${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS})
  ll_warnings(${M_NAME})
endfunction()

# ll_test(NAME <exe> SOURCES ... DEPS ... [LABELS unit|keyring|e2e|slow])
#   A GoogleTest program whose cases are registered with CTest under the labels.
#   The sources are listed, never found by a glob.
function(ll_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT T_SOURCES)
    message(FATAL_ERROR "ll_test(${T_NAME}): list its SOURCES")
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    LL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  ll_warnings(${T_NAME})
  include(GoogleTest)
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()

# ll_desktop_program(NAME <exe> [SOURCES ...] DEPS ...)
#   A GoogleTest program for the desktop side; it needs a display, so its cases
#   are not listed at build time but run by ll_desktop_run.
function(ll_desktop_program)
  cmake_parse_arguments(P "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(NOT P_SOURCES)
    file(GLOB P_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${P_NAME} ${P_SOURCES})
  target_include_directories(${P_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${P_NAME} PRIVATE ${P_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${P_NAME} PRIVATE
    LL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  ll_warnings(${P_NAME})
endfunction()

# ll_desktop_run(TEST <name> PROGRAM <exe> SCREEN <WxH> SCALE <n> [FILTER <gtest filter>])
#   One CTest entry (label desktop) running the program on a display of its own
#   (tests/support/desktop/desktop-rig.sh: Xvfb, openbox, a private bus).
function(ll_desktop_run)
  cmake_parse_arguments(D "" "TEST;PROGRAM;SCREEN;SCALE;FILTER" "" ${ARGN})
  set(args)
  if(D_FILTER)
    set(args --gtest_filter=${D_FILTER})
  endif()
  add_test(NAME ${D_TEST}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/desktop/desktop-rig.sh ${D_SCREEN} ${D_SCALE}
                   $<TARGET_FILE:${D_PROGRAM}> ${args})
  # Two cores each (the X server and the program) and started first, as for the
  # browser tests (tests/pages/CMakeLists.txt).
  set_tests_properties(${D_TEST} PROPERTIES LABELS desktop TIMEOUT 300 PROCESSORS 2 COST 60)
endfunction()

function(ll_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()
