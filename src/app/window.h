#pragma once
// The workbench window: SDL2 window "Tessavar 1.00", Vulkan presentation, Dear ImGui, and the
// frame loop that draws the main frame until the user closes the window (or the process gets
// SIGINT/SIGTERM, which SDL turns into a quit request). Main thread only.
#include <string>

namespace tessavar {

inline constexpr const char* kWindowTitle = "Tessavar 1.00";
inline constexpr int kWindowWidth = 1600;
inline constexpr int kWindowHeight = 1024;

enum class WindowOutcome { Closed, NoDisplay };

// Opens the window (with the project at `projectPath` loaded, unless it is empty), runs the
// frame loop and shuts down in order: graphics released, then the recent projects saved and a
// running evolution stopped and waited for. Returns NoDisplay, having shown nothing, when SDL
// cannot start its video subsystem; `reason` then holds SDL's message.
WindowOutcome runWindow(const std::string& projectPath, std::string& reason);

}  // namespace tessavar
