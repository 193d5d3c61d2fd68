# Compiling generated kernel sources with the real NVRTC: seconds per source, so these tests form
# their own program labelled "slow" (the sanitizer pass skips them). Each test skips itself
# where NVRTC is not installed.
add_executable(gpu_nvrtc_tests
  ${CMAKE_CURRENT_LIST_DIR}/nvrtc/kernel_nvrtc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_driver.cpp)
target_include_directories(gpu_nvrtc_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gpu_nvrtc_tests PRIVATE tessavar_gpu GTest::gtest GTest::gtest_main)
gtest_discover_tests(gpu_nvrtc_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "slow;gpu_nvrtc_tests")
target_compile_definitions(gpu_nvrtc_tests PRIVATE TESSAVAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
if(TARGET tessavar)
  add_dependencies(gpu_nvrtc_tests tessavar)  # the command-line test runs the built program
endif()
