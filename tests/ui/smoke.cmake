# The real window under a virtual X server: it must draw something and close cleanly. Needs
# the window build; the screenshot stays in the build folder (smoke_screenshot.png).
if(TESSAVAR_BUILD_UI AND TARGET tessavar)
  find_program(TESSAVAR_XVFB_RUN xvfb-run)
  find_program(TESSAVAR_XDOTOOL xdotool)
  find_program(TESSAVAR_XWD xwd)
  find_program(TESSAVAR_CONVERT convert)
  if(TESSAVAR_XVFB_RUN AND TESSAVAR_XDOTOOL AND TESSAVAR_XWD AND TESSAVAR_CONVERT)
    add_test(NAME ui_window_smoke
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/smoke_test.sh $<TARGET_FILE:tessavar> ${PROJECT_BINARY_DIR}/smoke_screenshot.png)
    set_tests_properties(ui_window_smoke PROPERTIES LABELS "ui;smoke" TIMEOUT 120)
  else()
    message(WARNING "xvfb-run, xdotool, xwd or convert missing (scripts/setup.sh installs them): no window smoke test")
  endif()
  # Without a display the program says so and runs the example project to a model instead.
  add_test(NAME app_without_display COMMAND ${CMAKE_CURRENT_LIST_DIR}/no_display_test.sh $<TARGET_FILE:tessavar>)
  set_tests_properties(app_without_display PROPERTIES LABELS "ui;smoke" TIMEOUT 300)
endif()
