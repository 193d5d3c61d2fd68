#include <CLI/CLI.hpp>

#include "app/cli.h"

namespace tessavar {

void registerRunCommand(CLI::App& app) { (void)app; }

}  // namespace tessavar
