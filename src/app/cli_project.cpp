#include <CLI/CLI.hpp>

#include "app/cli.h"

namespace tessavar {

void registerProjectCommand(CLI::App& app) { (void)app; }

}  // namespace tessavar
