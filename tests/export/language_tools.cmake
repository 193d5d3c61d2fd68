# Exported code checked with the languages' own tools (Python with numpy, the C++ compiler, R).
# Separate program so the sanitizer pass can skip it: it spends its time in those tools.
find_program(TESSAVAR_PYTHON_EXE NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TESSAVAR_PYTHON_EXE)
  find_program(TESSAVAR_PYTHON_EXE NAMES python3)
endif()
find_program(TESSAVAR_RSCRIPT_EXE NAMES Rscript)
if(NOT TESSAVAR_RSCRIPT_EXE)
  set(TESSAVAR_RSCRIPT_EXE "")
endif()
if(TESSAVAR_PYTHON_EXE)
  add_executable(rendered_code_tests ${CMAKE_CURRENT_LIST_DIR}/language/rendered_code_test.cpp)
  target_link_libraries(rendered_code_tests PRIVATE tessavar_engine GTest::gtest GTest::gtest_main)
  target_compile_definitions(rendered_code_tests PRIVATE
    TESSAVAR_PYTHON="${TESSAVAR_PYTHON_EXE}" TESSAVAR_CXX="${CMAKE_CXX_COMPILER}"
    TESSAVAR_RSCRIPT="${TESSAVAR_RSCRIPT_EXE}")
  gtest_discover_tests(rendered_code_tests DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "slow")  # one label: the discovered tests keep only the first
endif()
