# The desktop smoke test: the real program with fixture pages under Xvfb.
# The time limits below leave room for a machine several times busier than a CI runner: the
# scripts wait for states with budgets of their own (lib.sh), which a limit must not cut short.
add_executable(hourloom_fixture "${PROJECT_SOURCE_DIR}/tests/desktop/fixture_main.cpp")
target_link_libraries(hourloom_fixture PRIVATE hl_desktop X11::X11 PkgConfig::XEXT)
target_compile_options(hourloom_fixture PRIVATE ${HL_WARNINGS})
hl_embed_bytes(hourloom_fixture "${CMAKE_BINARY_DIR}/generated/fixture_pages.cpp"
               hl_fixture_index=tests/desktop/pages/index.html
               hl_fixture_mini=tests/desktop/pages/mini.html
               hl_fixture_popup=tests/desktop/pages/popup.html
               hl_fixture_styles=ui/styles.css)
# A stand-in for a panel's system tray (the XEmbed selection owner).
add_executable(hourloom_tray_owner "${PROJECT_SOURCE_DIR}/tests/desktop/tray_owner.cpp")
target_link_libraries(hourloom_tray_owner PRIVATE X11::X11)
target_compile_options(hourloom_tray_owner PRIVATE ${HL_WARNINGS})
# A tray client whose window is gone before the tray answers it.
add_executable(hourloom_tray_vanisher "${PROJECT_SOURCE_DIR}/tests/desktop/tray_vanisher.cpp")
target_link_libraries(hourloom_tray_vanisher PRIVATE X11::X11)
target_compile_options(hourloom_tray_vanisher PRIVATE ${HL_WARNINGS})
add_test(NAME DesktopSmoke
         COMMAND xvfb-run -a -s "-screen 0 1920x1080x24"
                 "${PROJECT_SOURCE_DIR}/tests/desktop/smoke.sh" "$<TARGET_FILE:hourloom_fixture>"
                 "${CMAKE_BINARY_DIR}/desktop-smoke" "$<TARGET_FILE:hourloom_tray_owner>")
# The program, its web processes, an X server and a window manager: two processors to ctest.
set_tests_properties(DesktopSmoke PROPERTIES LABELS "nosan" PROCESSORS 2 TIMEOUT 900)

# Under a file size limit with SIGXFSZ at its default: a write past it fails
# and is told, rather than ending the program.
add_test(NAME DesktopFileLimit
         COMMAND xvfb-run -a -s "-screen 0 1920x1080x24"
                 "${PROJECT_SOURCE_DIR}/tests/desktop/file_limit.sh" "$<TARGET_FILE:hourloom_fixture>"
                 "${CMAKE_BINARY_DIR}/desktop-file-limit")
set_tests_properties(DesktopFileLimit PROPERTIES LABELS "nosan" PROCESSORS 2 TIMEOUT 400)

# Global shortcuts against a real X server.
add_executable(test_desktop_keys "${PROJECT_SOURCE_DIR}/tests/desktop/keys_test.cpp")
target_link_libraries(test_desktop_keys PRIVATE hl_platform_linux GTest::gtest)
target_compile_options(test_desktop_keys PRIVATE ${HL_WARNINGS})
add_test(NAME DesktopKeys COMMAND xvfb-run -a "$<TARGET_FILE:test_desktop_keys>")
set_tests_properties(DesktopKeys PROPERTIES LABELS "nosan" TIMEOUT 240)

# Without a display, and losing it while working and in the middle of a
# screenshot (which waits for the first one, 30 s). Starts its own X servers.
add_test(NAME DesktopDisplay
         COMMAND "${PROJECT_SOURCE_DIR}/tests/desktop/display.sh" "$<TARGET_FILE:hourloom_fixture>"
                 "${CMAKE_BINARY_DIR}/desktop-display")
set_tests_properties(DesktopDisplay PROPERTIES LABELS "nosan" PROCESSORS 2 TIMEOUT 600)

# The colour of the windows before their pages draw, in a dark and a light theme.
add_test(NAME DesktopFirstPaint
         COMMAND xvfb-run -a -s "-screen 0 1920x1080x24"
                 "${PROJECT_SOURCE_DIR}/tests/desktop/first_paint.sh" "$<TARGET_FILE:hourloom_fixture>"
                 "${CMAKE_BINARY_DIR}/desktop-first-paint" "${PROJECT_SOURCE_DIR}/ui/styles.css")
set_tests_properties(DesktopFirstPaint PROPERTIES LABELS "nosan" PROCESSORS 2 TIMEOUT 400)

# One tray icon at start, and a stand-in tray that outlives its clients' windows.
add_test(NAME DesktopTray
         COMMAND xvfb-run -a -s "-screen 0 1280x800x24"
                 "${PROJECT_SOURCE_DIR}/tests/desktop/tray.sh" "$<TARGET_FILE:hourloom_fixture>"
                 "${CMAKE_BINARY_DIR}/desktop-tray" "$<TARGET_FILE:hourloom_tray_owner>"
                 "$<TARGET_FILE:hourloom_tray_vanisher>")
set_tests_properties(DesktopTray PROPERTIES LABELS "nosan" PROCESSORS 2 TIMEOUT 400)

# The program's own pages in its own web engine, driven by a script of the test: nothing is wider
# than the window, with long names, at both window sizes and in both languages.
add_executable(hourloom_page_probe "${PROJECT_SOURCE_DIR}/tests/desktop/page_probe_main.cpp")
target_link_libraries(hourloom_page_probe PRIVATE hl_desktop)
target_compile_options(hourloom_page_probe PRIVATE ${HL_WARNINGS})
add_test(NAME DesktopPageWidth
         COMMAND xvfb-run -a -s "-screen 0 1920x1080x24"
                 "${PROJECT_SOURCE_DIR}/tests/desktop/page_width.sh" "$<TARGET_FILE:hourloom_page_probe>"
                 "${CMAKE_BINARY_DIR}/desktop-page-width"
                 "${PROJECT_SOURCE_DIR}/tests/ui/settings_fit.js:${PROJECT_SOURCE_DIR}/tests/desktop/page_width.js")
set_tests_properties(DesktopPageWidth PROPERTIES LABELS "nosan" PROCESSORS 2 TIMEOUT 1800)
