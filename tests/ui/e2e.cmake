# End-to-end test of the window: the real program under Xvfb, driven with xdotool (e2e_window.sh).
# Screenshots of every step are kept in <build>/e2e-screenshots.
if(TARGET tessavar AND TESSAVAR_BUILD_UI)
  find_program(TESSAVAR_XVFB Xvfb)
  find_program(TESSAVAR_XDOTOOL xdotool)
  find_program(TESSAVAR_XWD xwd)
  find_program(TESSAVAR_CONVERT convert)
  if(TESSAVAR_XVFB AND TESSAVAR_XDOTOOL AND TESSAVAR_XWD AND TESSAVAR_CONVERT)
    add_test(NAME ui_e2e_window
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e_window.sh $<TARGET_FILE:tessavar> ${PROJECT_SOURCE_DIR}
              ${PROJECT_BINARY_DIR}/e2e-screenshots)
    set_tests_properties(ui_e2e_window PROPERTIES LABELS "e2e" TIMEOUT 900 RUN_SERIAL TRUE)
  else()
    message(WARNING "Xvfb, xdotool, xwd or convert missing (scripts/setup.sh installs them): no end-to-end test")
  endif()
endif()
