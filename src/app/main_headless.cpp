// Entry point of a build without the window: the command line only.
#include <cstdio>

#include "app/cli.h"

int main(int argc, char** argv) {
  const int status = tessavar::runCommandLine(argc, argv);
  if (status >= 0) return status;
  std::fprintf(stderr, "tessavar: this build has no window; run 'tessavar --help' for the commands\n");
  return tessavar::kExitBadInput;
}
