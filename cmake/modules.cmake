# One static library per module folder: src/<name>/*.cpp becomes hl_<name>,
# built with the project's warnings. DEPS are the modules and libraries its
# headers or sources include (lower modules only); PRIVATE_DEPS are used by its
# sources alone. EXCLUDE names files of the folder that belong elsewhere (the
# program's entry).
function(hl_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR "${name}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${M_DIR}/*.cpp")
  foreach(f ${M_EXCLUDE})
    list(REMOVE_ITEM sources "${PROJECT_SOURCE_DIR}/src/${M_DIR}/${f}")
  endforeach()
  add_library(hl_${name} STATIC ${sources})
  target_include_directories(hl_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(hl_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  target_compile_options(hl_${name} PRIVATE ${HL_WARNINGS})
endfunction()

# One GoogleTest program per module: tests/<name>/*.cpp plus the shared test main,
# built with the program's warnings.
function(hl_tests name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE hl_test_support ${T_DEPS} GTest::gtest GTest::gmock)
  # The program's warnings: a dropped [[nodiscard]] result fails the build here too.
  target_compile_options(test_${name} PRIVATE ${HL_WARNINGS})
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "unit" ENVIRONMENT "TZ=UTC")
endfunction()

# Adds a generated source to a target that holds files as byte arrays:
# hl_embed_bytes(target out.cpp name=relative/path ...).
function(hl_embed_bytes target out)
  set(items "")
  set(deps "")
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 name)
    list(GET parts 1 path)
    list(APPEND items "${name}=${PROJECT_SOURCE_DIR}/${path}")
    list(APPEND deps "${PROJECT_SOURCE_DIR}/${path}")
  endforeach()
  string(REPLACE ";" "|" items_arg "${items}")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DITEMS=${items_arg}" -P "${PROJECT_SOURCE_DIR}/cmake/embed_bytes.cmake"
    DEPENDS ${deps} "${PROJECT_SOURCE_DIR}/cmake/embed_bytes.cmake"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
