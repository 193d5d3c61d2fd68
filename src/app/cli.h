#pragma once
// The command line: every capability a test or a user needs without a window.
namespace CLI {
class App;
}

namespace tessavar {

// Exit status of a command; 2 for bad arguments or unreadable files.
inline constexpr int kExitBadInput = 2;

// Runs the sub-command in argv. Returns its exit status, or -1 when argv names no
// sub-command (the caller opens the window).
int runCommandLine(int argc, char** argv);

// One registration function per command file (cli_<command>.cpp).
void registerInspectCommand(CLI::App& app);
void registerProjectCommand(CLI::App& app);
void registerFunctionsCommand(CLI::App& app);
void registerKernelCommand(CLI::App& app);
void registerRunCommand(CLI::App& app);
void registerFitCommand(CLI::App& app);

}  // namespace tessavar
