/*
 * Serves the two environment-driven automation aids: mirroring new log lines to standard error,
 * and writing the screen rectangles of probed widgets to a file. The environment is read once, on
 * the first call, and cached. serveAutomationHooks runs each frame. It compares the log with the
 * copy it kept from the previous frame, and it turns the widget probe on the first time before
 * writing the map every tenth frame.
 */
#include "ui/automation_hooks.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "project/project_data.h"
#include "ui/widget_probe.h"

namespace tessavar {
namespace {

struct HookSettings {
  bool mirrorLog = false;
  std::string widgetMap;
};

const HookSettings& hookSettings() {
  // The lambda runs only once, so changing either variable after the first frame has no effect.
  static const HookSettings settings = [] {
    HookSettings s;
    const char* mirror = std::getenv("TESSAVAR_LOG_STDERR");
    // Only the exact value "1" turns mirroring on; "true" or "yes" leave it off.
    s.mirrorLog = mirror && std::string(mirror) == "1";
    const char* map = std::getenv("TESSAVAR_WIDGET_MAP");
    // An empty value counts as unset.
    if (map && *map) s.widgetMap = map;
    return s;
  }();
  return settings;
}

// The log keeps only its newest lines, newest first, with no numbering: the lines in front of
// the previously newest run are the new ones.
void mirrorNewLogLines() {
  static std::deque<std::string> seen;
  const std::deque<std::string> log = ProjectData::instance().copyLog();
  std::size_t fresh = log.size();
  // Looks for the first position where the previous snapshot starts again. Example: seen [c,b,a]
  // and log [e,d,c,b] match at start 2, because the comparison stops when either list ends, so
  // lines dropped off the old end are allowed. That gives fresh = 2. With no match, or no snapshot
  // yet, every line counts as new.
  for (std::size_t start = 0; start < log.size() && !seen.empty(); ++start) {
    bool matches = true;
    for (std::size_t j = 0; start + j < log.size() && j < seen.size() && matches; ++j)
      matches = log[start + j] == seen[j];
    if (matches) {
      fresh = start;
      break;
    }
  }
  // Walks backwards so the new lines come out oldest first: d, then e.
  for (std::size_t i = fresh; i-- > 0;) std::fprintf(stderr, "tessavar log: %s\n", log[i].c_str());
  if (fresh > 0) std::fflush(stderr);
  seen = log;
}

void writeWidgetMap(const std::string& path) {
  // The map is written to a side file and then renamed over the target.
  const std::string part = path + ".part";
  {
    std::ofstream out(part);
    forEachProbedWidget([&out](const std::string& name, ImVec2 min, ImVec2 max) {
      out << name << '\t' << min.x << ' ' << min.y << ' ' << max.x << ' ' << max.y << '\n';
    });
  }
  std::error_code ignored;
  std::filesystem::rename(part, path, ignored);  // readers never see a half-written map
}

}  // namespace

void serveAutomationHooks() {
  const HookSettings& settings = hookSettings();
  if (settings.mirrorLog) mirrorNewLogLines();
  if (!settings.widgetMap.empty()) {
    static bool probing = false;
    // Turns the probe on once, on the first frame the map is requested.
    if (!probing) setWidgetProbe(probing = true);
    // Every tenth frame, which is a few times a second at usual frame rates.
    if (ImGui::GetFrameCount() % 10 == 0) writeWidgetMap(settings.widgetMap);
  }
}

}  // namespace tessavar
