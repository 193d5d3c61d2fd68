// Entry point of the workbench. With a command it runs the command line; with nothing, or with
// just a project file (.tvp), it opens the window. Without a display it says so in one line and
// runs the project (by default the bundled example) without the window, printing the model.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli.h"
#include "app/window.h"

namespace {

namespace fs = std::filesystem;

bool isProjectFile(const std::string& arg) {
  std::string ext = fs::path(arg).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".tvp";
}

// The bundled example: installed beside the program, or in the source tree of a build.
std::string exampleProject() {
  std::vector<fs::path> folders;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) folders.push_back(self.parent_path().parent_path() / "share" / "tessavar" / "examples");
#ifdef TESSAVAR_EXAMPLES_DIR
  folders.emplace_back(TESSAVAR_EXAMPLES_DIR);
#endif
  for (const fs::path& folder : folders) {
    if (fs::is_regular_file(folder / "regression.tvp", error)) return (folder / "regression.tvp").string();
    std::vector<fs::path> projects;
    for (const auto& entry : fs::directory_iterator(folder, error))
      if (entry.path().extension() == ".tvp") projects.push_back(entry.path());
    if (!projects.empty()) return std::min_element(projects.begin(), projects.end())->string();
  }
  return {};
}

int runWithoutWindow(const std::string& reason, std::string project) {
  if (project.empty()) project = exampleProject();
  if (project.empty()) {
    std::fprintf(stderr, "tessavar: no display available (%s), and no example project to run instead\n", reason.c_str());
    return 1;
  }
  std::fprintf(stderr, "tessavar: no display available (%s); running %s without the window\n", reason.c_str(),
               project.c_str());
  std::string program = "tessavar", command = "run";
  char* args[] = {program.data(), command.data(), project.data(), nullptr};
  return tessavar::runCommandLine(3, args);
}

}  // namespace

int main(int argc, char** argv) {
  std::string project;
  if (argc >= 2) {
    if (argc != 2 || !isProjectFile(argv[1])) return tessavar::runCommandLine(argc, argv);
    project = argv[1];
  }
  std::string reason;
  if (tessavar::runWindow(project, reason) == tessavar::WindowOutcome::NoDisplay) return runWithoutWindow(reason, project);
  return 0;
}
