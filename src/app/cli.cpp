/*
 * Runs one sub-command named in argv and turns every outcome into an exit status. Six commands are
 * registered on a CLI11 app, the first argument is checked against their names, and then the whole
 * line is parsed. Help and version exit through CLI11, a command that throws CLI::RuntimeError
 * passes on its own status, and parse errors and other exceptions become one line on standard
 * error with status 2.
 */
#include "app/cli.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "app/cli_support.h"

namespace tessavar {
namespace {

// Every error is one line on standard error.
int reportError(const std::string& message) {
  std::string line = message;
  // Line breaks become spaces so that a multi-line exception message still prints as a single
  // line.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::fprintf(stderr, "tessavar: %s\n", line.c_str());
  return kExitBadInput;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  if (argc < 2) return -1;
  CLI::App app{"Tessavar: symbolic regression by genetic programming", "tessavar"};
  app.require_subcommand(1);
  registerInspectCommand(app);
  registerProjectCommand(app);
  registerFunctionsCommand(app);
  registerKernelCommand(app);
  registerRunCommand(app);
  registerFitCommand(app);
  try {
    const std::string first = argv[1];
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
      known = known || sub->check_name(first);
    // A first word that is not an option and matches no command is caught here, before CLI11
    // parses. Words starting with '-', such as --help, go on to the parser.
    if (!first.empty() && first[0] != '-' && !known)
      return reportError("unknown command '" + first + "' (run 'tessavar --help' for the commands)");
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --help-all, --version
    return app.exit(e);
  } catch (const CLI::RuntimeError& e) {  // a command that has reported its own failure
    return e.get_exit_code();
  } catch (const CLI::ParseError& e) {
    return reportError(std::string(e.what()) + " (run 'tessavar --help' for usage)");
  } catch (const CommandError& e) {
    return reportError(e.what());
  } catch (const std::exception& e) {
    return reportError(e.what());
  }
  return 0;
}

}  // namespace tessavar
