# Browser tests of the pages: one ctest per test file, run by Node's test runner against Debian's
# Chromium. They load the pages from the headless host when the build has one.
find_program(HL_NODE node)
file(GLOB HL_UI_TESTS CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/ui/*.test.mjs")
foreach(file ${HL_UI_TESTS})
  get_filename_component(name "${file}" NAME_WE)
  add_test(NAME ui_${name}
           COMMAND "${HL_NODE}" --test --test-concurrency=1 "${file}"
           WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tests/ui")
  # Each keeps Chromium's browser, GPU and renderer processes busy: counted as two processors,
  # a ctest --parallel of twice the cores starts no more browsers than the machine can run. The
  # limit leaves room for a machine several times busier than a CI runner.
  set_tests_properties(ui_${name} PROPERTIES
    LABELS nosan
    PROCESSORS 2
    TIMEOUT 900
    ENVIRONMENT "HL_HOST=$<$<TARGET_EXISTS:hourloom-host>:$<TARGET_FILE:hourloom-host>>;HL_UPDATE_LABEL=${HL_UPDATE_LABEL};HL_VERSION=${PROJECT_VERSION}")
endforeach()
# The contrast and translation scans walk every page, dialog and window, the first in seven themes;
# the faint marks are measured on screenshots in six themes, two languages and two sizes.
if(TEST ui_contrast)
  set_tests_properties(ui_contrast ui_contrast-faint ui_bangla PROPERTIES TIMEOUT 1800)
endif()
