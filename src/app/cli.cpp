#include "app/cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

namespace tessavar {

int runCommandLine(int argc, char** argv) {
  if (argc < 2) return -1;
  CLI::App app{"Tessavar: symbolic regression by genetic programming", "tessavar"};
  app.require_subcommand(1);
  registerInspectCommand(app);
  registerProjectCommand(app);
  registerFunctionsCommand(app);
  registerKernelCommand(app);
  registerRunCommand(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::RuntimeError& e) {
    return e.get_exit_code();  // a command's own exit status
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tessavar: %s\n", e.what());
    return kExitBadInput;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessavar: %s\n", e.what());
    return kExitBadInput;
  }
  return 0;
}

}  // namespace tessavar
