#include <CLI/CLI.hpp>

#include "app/cli.h"

namespace tessavar {

void registerInspectCommand(CLI::App& app) { (void)app; }

}  // namespace tessavar
