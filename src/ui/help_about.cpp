/*
 * Opens the help document in an external viewer without waiting for it. Each started process is
 * recorded so that collectHelpViewers can reap it later and log a failed start or an unsuccessful
 * exit. The About window is a modal pop-up with collapsible text sections and two credit lists, in
 * a scrolling area above a Close button that ends the pending action.
 */
#include "ui/help_about.h"

#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "project/project_data.h"
#include "ui/dialog_common.h"
#include "ui/ui_state.h"
#include "ui/widget_probe.h"

// The process environment, passed on unchanged to the spawned viewer.
extern char** environ;

namespace tessavar {
namespace fs = std::filesystem;

namespace {

const char* const kProblemOpeningHelp = "Problem Opening Help Files:";

// One viewer process still to be reaped, with its command text kept for the log.
struct StartedViewer {
  pid_t pid;
  std::string command;
};
// Shared by startHelpViewer, which appends, and collectHelpViewers, which removes finished
// entries.
std::vector<StartedViewer> startedViewers;

// Reads the link to the running executable; on failure it returns empty, and the help paths then
// become relative to the working folder.
std::string programFolder() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

}  // namespace

// Looks next to the executable first, then in the shared documentation folder one level up. When
// neither file exists, the second path is returned, so the viewer's failure names the installed
// location.
std::string helpDocumentPath() {
  const std::string folder = programFolder();
  const fs::path candidates[] = {
      fs::path(folder) / "help.pdf",
      (fs::path(folder) / ".." / "share" / "doc" / "tessavar" / "help.pdf").lexically_normal(),
  };
  std::error_code error;
  for (const fs::path& candidate : candidates)
    if (fs::is_regular_file(candidate, error)) return candidate.string();
  return candidates[1].string();
}

// Only for log messages; the process itself gets the document as one argument, with no shell
// quoting.
std::string helpCommandText(const std::string& program, const std::string& document) {
  return program + " \"" + document + "\"";
}

bool startHelpViewer(const std::string& program, const std::string& document) {
  const std::string command = helpCommandText(program, document);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                             const_cast<char*>(document.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH for the program; a non-zero result means no process was started.
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    ProjectData::instance().addLog(kProblemOpeningHelp + command);
    return false;
  }
  startedViewers.push_back({pid, command});
  return true;
}

// With wait false each viewer is polled and left in the list while it runs; with wait true the
// call blocks until every recorded viewer has ended.
void collectHelpViewers(bool wait) {
  for (auto it = startedViewers.begin(); it != startedViewers.end();) {
    int status = 0;
    pid_t done = 0;
    // Retries waitpid when a signal interrupts it.
    do {
      done = waitpid(it->pid, &status, wait ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) {  // still running
      ++it;
      continue;
    }
    // A failed waitpid, a signal death or a non-zero exit status is logged as a problem opening
    // help.
    if (done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ProjectData::instance().addLog(kProblemOpeningHelp + it->command);
    // erase returns the next element, so the loop continues without skipping any entry.
    it = startedViewers.erase(it);
  }
}

// The pending action is cleared whether or not the viewer started; a start failure has already
// been logged.
void showHelp() {
  startHelpViewer("xdg-open", helpDocumentPath());
  pendingAction() = NoAction;
}

// ---- About ------------------------------------------------------------------------------------

namespace {

struct Credit {
  const char* component;
  const char* licence;
  const char* address;
};

const Credit kMitCredits[] = {
    {"Dear ImGui", "MIT", "https://github.com/ocornut/imgui/blob/master/LICENSE.txt"},
    {"stb (font rasteriser)", "MIT", "https://github.com/nothings/stb/blob/master/LICENSE"},
    {"fmt", "MIT", "https://github.com/fmtlib/fmt/blob/master/LICENSE"},
    {"JSON for Modern C++ (nlohmann-json)", "MIT",
     "https://github.com/nlohmann/json/blob/develop/LICENSE.MIT"},
};

const Credit kOtherCredits[] = {
    {"SDL2", "zlib", "https://www.libsdl.org/license.php"},
    {"Vulkan Loader", "Apache 2.0",
     "https://github.com/KhronosGroup/Vulkan-Loader/blob/main/LICENSE.txt"},
    {"JetBrains Mono (text font)", "SIL Open Font License 1.1",
     "https://github.com/JetBrains/JetBrainsMono/blob/master/OFL.txt"},
    {"Font Awesome 4.7 (icon font)", "SIL Open Font License 1.1",
     "https://fontawesome.com/v4/license/"},
    {"oneAPI Threading Building Blocks", "Apache 2.0",
     "https://github.com/oneapi-src/oneTBB/blob/master/LICENSE.txt"},
    {"CLI11", "BSD 3-Clause", "https://github.com/CLIUtils/CLI11/blob/main/LICENSE"},
    {"SLEEF", "Boost Software License 1.0",
     "https://github.com/shibatch/sleef/blob/master/LICENSE.txt"},
    {"GiNaC (formula simplification)", "GNU GPL 2 or later", "https://www.ginac.de/COPYING"},
    {"CLN (numbers under GiNaC)", "GNU GPL 2 or later", "https://www.ginac.de/CLN/COPYING"},
    {"Eigen (constant fitting)", "MPL 2.0", "https://www.mozilla.org/MPL/2.0/"},
    {"GoogleTest (tests only)", "BSD 3-Clause",
     "https://github.com/google/googletest/blob/main/LICENSE"},
    {"Google Benchmark (benchmarks only)", "Apache 2.0",
     "https://github.com/google/benchmark/blob/main/LICENSE"},
};

// Each credit prints as its component with the licence in brackets, and the address on a bullet
// below.
void drawCredits(const Credit* credits, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    ImGui::Text("%s (%s)", credits[i].component, credits[i].licence);
    ImGui::BulletText("%s", credits[i].address);
  }
}

// Also registers the header with the widget probe under "About/" and its label.
bool header(const char* label) {
  const bool open = ImGui::CollapsingHeader(label);
  probeLastItem(std::string("About/") + label);
  return open;
}

// TextWrapped keeps long paragraphs within the window's width next to the bullet.
void wrappedBullet(const char* text) {
  ImGui::Bullet();
  ImGui::TextWrapped("%s", text);
}

}  // namespace

void drawAboutWindow() {
  const char* title = "About Tessavar";
  // In a main window smaller than 825 x 800 the window takes what there is; the texts scroll.
  prepareDialogWindow(ImVec2(825, 800), ImVec2(1000, 1000));
  // Asked for every frame; the pop-up stays open until Close or Escape.
  ImGui::OpenPopup(title);
  // Returns when the pop-up is not shown, so the EndPopup below is reached only after a successful
  // BeginPopupModal.
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_NoCollapse)) return;

  // The texts scroll; the Close button stays in sight below them.
  const float footer = ImGui::GetStyle().ItemSpacing.y * 2 + ImGui::GetFrameHeightWithSpacing();
  // A negative height sizes the child to the space left minus the footer.
  ImGui::BeginChild("##about##content", ImVec2(0, -footer));
  if (header("Introduction")) {
    ImGui::TextUnformatted("Welcome to Tessavar");
    wrappedBullet(
        "Tessavar finds formulas by genetic programming: it breeds a population of small programs, "
        "keeps those that predict your target columns best and combines them, generation after "
        "generation, into an expression you can read and export as code. It is a search, not a "
        "proof: when the form of the function is known, ordinary analytical methods such as linear "
        "or non-linear least squares are faster and more exact, and should be used instead. "
        "PLEASE READ THE HELP DOCUMENTS");
  }
  if (header("Performance")) {
    ImGui::TextUnformatted("Tips");
    wrappedBullet(
        "Start with a small population and few generations, look at the result, then grow them in "
        "small steps; the cost of a run grows with population, generations, boosting rounds and "
        "rows. Each run shows an estimated finishing time in the status bar, so you can judge "
        "whether a larger run is worth the wait. PLEASE READ THE HELP DOCUMENTS");
  }
  if (header("License")) {
    ImGui::TextUnformatted("End User License");
    wrappedBullet(
        "Tessavar is provided as is, without warranty of any kind, express or implied, including "
        "the warranties of merchantability, fitness for a particular purpose and non-infringement. "
        "In no event shall the authors be liable for any claim, damages or other liability arising "
        "from the use of the program or of the models it produces. Check every model against data "
        "it has not seen before you rely on it.");
  }
  if (header("3rd Party MIT Licenses")) drawCredits(kMitCredits, std::size(kMitCredits));
  if (header("3rd Party Other Licenses")) drawCredits(kOtherCredits, std::size(kOtherCredits));
  ImGui::EndChild();

  ImGui::Separator();
  // Close and Escape do the same thing: they close the pop-up and end the pending action.
  if (probedButton("Close", "About/Close") || escapePressed()) {
    ImGui::CloseCurrentPopup();
    pendingAction() = NoAction;
  }
  ImGui::EndPopup();
}

}  // namespace tessavar
