#include <CLI/CLI.hpp>

#include "app/cli.h"

namespace tessavar {

void registerKernelCommand(CLI::App& app) { (void)app; }

}  // namespace tessavar
