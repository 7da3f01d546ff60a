# One static library per module folder: src/<name>/*.cpp becomes hl_<name>.
# EXCLUDE names files of the folder that belong elsewhere (the program's entry).
function(hl_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR "${name}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${M_DIR}/*.cpp")
  foreach(f ${M_EXCLUDE})
    list(REMOVE_ITEM sources "${PROJECT_SOURCE_DIR}/src/${M_DIR}/${f}")
  endforeach()
  add_library(hl_${name} STATIC ${sources})
  target_include_directories(hl_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(hl_${name} PUBLIC ${M_DEPS})
endfunction()

# One GoogleTest program per module: tests/<name>/*.cpp plus the shared test main.
function(hl_tests name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE hl_test_support ${T_DEPS} GTest::gtest GTest::gmock)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "unit" ENVIRONMENT "TZ=UTC")
endfunction()
