# Island runs: tessavar-mpi under mpirun. Label "mpi": launchers and sanitizers do not mix.
if(TARGET tessavar-mpi)
  add_executable(cluster_tests ${CMAKE_CURRENT_LIST_DIR}/mpi_islands_test.cpp)
  target_link_libraries(cluster_tests PRIVATE tessavar_cli GTest::gtest GTest::gtest_main)
  target_compile_definitions(cluster_tests PRIVATE TESSAVAR_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TESSAVAR_MPIEXEC="${MPIEXEC_EXECUTABLE}")
  add_dependencies(cluster_tests tessavar-mpi tessavar)
  gtest_discover_tests(cluster_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "mpi" TIMEOUT 240)
endif()
