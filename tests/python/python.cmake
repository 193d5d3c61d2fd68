# The Python package's tests: pytest with Debian's interpreter on the package in the build tree.
if(TARGET tessavar_python)
  foreach(suite estimators sklearn_checks)
    add_test(NAME python_${suite}
      COMMAND ${TESSAVAR_PYTHON} -m pytest -q -p no:cacheprovider
        ${CMAKE_CURRENT_LIST_DIR}/test_${suite}.py)
    set_tests_properties(python_${suite} PROPERTIES LABELS python TIMEOUT 600
      ENVIRONMENT "PYTHONPATH=${PROJECT_BINARY_DIR}/python;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()
