# qv_module(<name> SOURCES ... [DEPS ...])
# Defines the static library quorvel_<name> rooted at src/ for includes ("core/log.h").
function(qv_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quorvel_${name} STATIC ${M_SOURCES})
  target_include_directories(quorvel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quorvel_${name} PUBLIC ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY QV_MODULE_TARGETS quorvel_${name})
endfunction()

# qv_test(<name> SOURCES ... DEPS ...)
# One GoogleTest executable registered with CTest. Tests run with the dummy
# SDL drivers so they never need a display or a sound card.
function(qv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;SDL_RENDER_DRIVER=software"
               TIMEOUT 300)
endfunction()

# qv_bench(<name> [HEADLESS] SOURCES ... DEPS ...)
# HEADLESS: the shared main() that runs without a display on the software
# renderer; without it the sources bring their own main (or the library's).
function(qv_bench name)
  cmake_parse_arguments(B "HEADLESS" "" "SOURCES;DEPS" ${ARGN})
  if(B_HEADLESS)
    list(APPEND B_SOURCES ${CMAKE_SOURCE_DIR}/bench/support/headless_main.cpp)
  endif()
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
endfunction()

# qv_check_layers(<target> <dir>...)
# Checks the includes of every .h and .cpp below the given folders (relative
# to the current source folder) against the game's layers before <target>
# builds; a breach stops the build (cmake/CheckLayers.cmake has the rules).
function(qv_check_layers target)
  set(files "")
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layers)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}/src/game "-DFILES=${files}" -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking the includes of ${target}"
    VERBATIM)
  add_custom_target(${target}_layers DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layers)
endfunction()
