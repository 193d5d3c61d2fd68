# The command-line tests run the built program.
if(TARGET app_tests AND TARGET tessavar)
  add_dependencies(app_tests tessavar)
endif()
