# libFuzzer targets for the readers of untrusted files. They need clang:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
#     -DTESSAVAR_BUILD_UI=OFF -DTESSAVAR_BUILD_TESTS=OFF -DTESSAVAR_BUILD_BENCH=OFF
# or simply fuzz/run.sh SECONDS, which does that and runs each target.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  return()
endif()

# The foundation sources the readers need, compiled into each target with coverage and
# AddressSanitizer + UndefinedBehaviorSanitizer.
set(fuzz_foundation
  ${PROJECT_SOURCE_DIR}/src/project/settings.cpp
  ${PROJECT_SOURCE_DIR}/src/project/project_file.cpp
  ${PROJECT_SOURCE_DIR}/src/project/binary_file.cpp
  ${PROJECT_SOURCE_DIR}/src/project/project_data.cpp
  ${PROJECT_SOURCE_DIR}/src/project/recent_files.cpp
  ${PROJECT_SOURCE_DIR}/src/project/app_paths.cpp
  ${PROJECT_SOURCE_DIR}/src/data/csv_reader.cpp)

set(fuzz_targets csv_reader project_file state_file)
foreach(t ${fuzz_targets})
  add_executable(fuzz_${t} ${CMAKE_CURRENT_SOURCE_DIR}/${t}_fuzz.cpp ${fuzz_foundation})
  target_include_directories(fuzz_${t} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(fuzz_${t} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g)
  target_link_options(fuzz_${t} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${t} PRIVATE Threads::Threads)
endforeach()

# cmake --build build-fuzz --target fuzz  (FUZZ_SECONDS per target, default 60)
set(FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzz target runs for the fuzz target")
add_custom_target(fuzz
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run.sh ${FUZZ_SECONDS} --build-dir ${PROJECT_BINARY_DIR}
  DEPENDS fuzz_csv_reader fuzz_project_file fuzz_state_file
  USES_TERMINAL)
