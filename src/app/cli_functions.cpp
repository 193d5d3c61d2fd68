#include <CLI/CLI.hpp>

#include "app/cli.h"

namespace tessavar {

void registerFunctionsCommand(CLI::App& app) { (void)app; }

}  // namespace tessavar
