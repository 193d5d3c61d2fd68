# The function tables' device texts as host code for gpu_tests, generated at build time.
add_executable(tessavar_device_texts_generator
  ${CMAKE_CURRENT_LIST_DIR}/generator/device_texts_generator.cpp)
target_link_libraries(tessavar_device_texts_generator PRIVATE tessavar_functions)
set(tessavar_device_texts_cpp ${CMAKE_CURRENT_BINARY_DIR}/gpu/device_texts_generated.cpp)
add_custom_command(OUTPUT ${tessavar_device_texts_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gpu
  COMMAND tessavar_device_texts_generator ${tessavar_device_texts_cpp}
  DEPENDS tessavar_device_texts_generator
  COMMENT "Writing the device texts as host code" VERBATIM)
if(TARGET gpu_tests)
  target_sources(gpu_tests PRIVATE ${tessavar_device_texts_cpp})
  target_include_directories(gpu_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
