// Entry point of tessavar-mpi: the command line, with island runs when a launcher (mpirun, srun)
// started the process. Without a launcher, or with one rank, it is `tessavar` without a window.
#include <cstdio>
#include <cstdlib>

#include "app/cli.h"
#include "cluster/mpi_islands.h"

int main(int argc, char** argv) {
  int status = 0;
  bool abandoned = false;
  {
    tessavar::cluster::MpiRuntime runtime(&argc, &argv);
    if (runtime.size() > 1) tessavar::setIslandRuntime(&runtime);
    status = tessavar::runCommandLine(argc, argv);
    tessavar::setIslandRuntime(nullptr);
    abandoned = !runtime.fault().empty();
  }
  if (status < 0) {
    std::fprintf(
        stderr, "tessavar: this build has no window; run 'tessavar-mpi --help' for the commands\n");
    status = tessavar::kExitBadInput;
  }
  if (abandoned) {
    // A lost rank leaves MPI in no state for an orderly exit: leave at once.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}
