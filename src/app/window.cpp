#include "app/window.h"

#include <SDL.h>
#include <SDL_vulkan.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_vulkan.h>
#include <imgui_internal.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/window_vulkan.h"
#include "engine/app_state.h"
#include "gpu/background_priority.h"
#include "project/project_data.h"
#include "project/recent_files.h"
#include "ui/interface_setup.h"
#include "ui/main_frame.h"
#include "ui/model_state.h"
#include "ui/pointer_input.h"
#include "ui/project_flows.h"

namespace tessavar {
namespace {

// SDL's left, middle, right buttons in Dear ImGui's numbering (left, right, middle).
constexpr int kImGuiButton[] = {0, 2, 1};

void feedPointer(const SDL_Event& event, std::uint32_t windowId, PointerInput& pointer) {
  switch (event.type) {
    case SDL_MOUSEMOTION:
      if (event.motion.windowID == windowId)
        pointer.moved(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (event.button.windowID != windowId || event.button.button < 1 || event.button.button > 3)
        break;
      pointer.moved(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
      pointer.button(kImGuiButton[event.button.button - 1], event.type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_WINDOWEVENT:
      if (event.window.windowID == windowId && event.window.event == SDL_WINDOWEVENT_LEAVE)
        pointer.left();
      break;
    default:
      break;
  }
}

// With nothing to draw (minimised), wait for the next event this long instead of spinning.
constexpr int kIdleWaitMs = 100;

void handDeviceNamesToProject(const WindowVulkan& vulkan) {
  const auto& names = vulkan.deviceNames();
  const char* slots[WindowVulkan::kDeviceSlots];
  for (std::size_t i = 0; i < WindowVulkan::kDeviceSlots; ++i) slots[i] = names[i].data();
  ProjectData::instance().setGpuNames(slots);
}

// Dear ImGui keeps only the pointer to the layout-file name.
std::string& layoutFileName() {
  static std::string name;
  return name;
}

bool hasDisplayVariable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

void reportFrameError(const char* what) {
  std::fprintf(stderr, "tessavar: %s\n", what);
  ImGui::ErrorCheckEndFrameRecover(nullptr);
}

}  // namespace

WindowOutcome runWindow(const std::string& projectPath, std::string& reason) {
  if (!hasDisplayVariable()) {
    reason = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return WindowOutcome::NoDisplay;
  }
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    reason = SDL_GetError();
    return WindowOutcome::NoDisplay;
  }
  // Without a reachable display SDL falls back to drivers that show nothing.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver == "offscreen" || driver == "dummy" || driver.empty()) {
    SDL_Quit();
    reason = "no X11 or Wayland display could be opened";
    return WindowOutcome::NoDisplay;
  }
  SDL_Window* sdlWindow = SDL_CreateWindow(
      kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth, kWindowHeight,
      static_cast<SDL_WindowFlags>(SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE |
                                   SDL_WINDOW_ALLOW_HIGHDPI));
  if (!sdlWindow) {
    std::printf("Error: %s\n", SDL_GetError());
    SDL_Quit();
    std::exit(1);
  }

  std::uint32_t extensionCount = 0;
  SDL_Vulkan_GetInstanceExtensions(sdlWindow, &extensionCount, nullptr);
  std::vector<const char*> extensions(extensionCount);
  SDL_Vulkan_GetInstanceExtensions(sdlWindow, &extensionCount, extensions.data());

  WindowVulkan vulkan;
  vulkan.createDevice(extensions);
  handDeviceNamesToProject(vulkan);

  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (SDL_Vulkan_CreateSurface(sdlWindow, vulkan.vkInstance(), &surface) == SDL_FALSE) {
    std::printf("Failed to create Vulkan surface.\n");
    vulkan.destroyDevice();
    SDL_DestroyWindow(sdlWindow);
    SDL_Quit();
    std::exit(1);
  }
  int width = 0, height = 0;
  SDL_GetWindowSize(sdlWindow, &width, &height);
  if (!vulkan.createSwapChain(surface, width, height)) std::exit(-1);

  // From here on the work of a run yields the processor to this thread.
  enableBackgroundPriority(true);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  setUpInterface();
  startUpAppState([](const std::string& path) {
    layoutFileName() = path;
    ImGui::GetIO().IniFilename = layoutFileName().c_str();
  });

  ImGui_ImplSDL2_InitForVulkan(sdlWindow);
  ImGui_ImplVulkan_InitInfo info = vulkan.initInfo();
  ImGui_ImplVulkan_Init(&info, vulkan.renderPass());
  vulkan.uploadFonts();

  if (!projectPath.empty()) openProject(projectPath);

  const std::uint32_t windowId = SDL_GetWindowID(sdlWindow);
  std::string title = kWindowTitle;  // follows the open project and its unsaved changes
  PointerInput pointer;
  bool done = false;
  while (!done) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      ImGui_ImplSDL2_ProcessEvent(&event);
      feedPointer(event, windowId, pointer);
      if (event.type == SDL_QUIT) done = true;
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
          event.window.windowID == windowId)
        done = true;
    }
    if (vulkan.needsRebuild()) {
      int w = 0, h = 0;
      SDL_GetWindowSize(sdlWindow, &w, &h);
      if (w > 0 && h > 0) vulkan.rebuildSwapChain(w, h);
    }

    ImGui_ImplVulkan_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The back end reads the pointer from SDL's global state, which some X servers (Xvfb with
    // synthetic input, for one) do not keep current; the events always are.
    pointer.apply(ImGui::GetIO());
    ImGui::NewFrame();
    try {
      drawMainFrame();
      if (std::string now = windowTitle(); now != title) {
        title = std::move(now);
        SDL_SetWindowTitle(sdlWindow, title.c_str());
      }
    } catch (const std::exception& e) {
      // Nothing the interface draws should throw; if it does, close in order and keep the files.
      reportFrameError(e.what());
      done = true;
    }
    ImGui::Render();
    ImDrawData* drawData = ImGui::GetDrawData();
    const bool minimised = drawData->DisplaySize.x <= 0.0f || drawData->DisplaySize.y <= 0.0f;
    if (!minimised)
      vulkan.renderAndPresent(drawData);
    else
      SDL_WaitEventTimeout(nullptr, kIdleWaitMs);
  }

  vulkan.waitIdle();
  ImGui_ImplVulkan_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();  // writes the layout file
  vulkan.destroySwapChain();
  vulkan.destroyDevice();
  shutDownAppState();  // recent projects saved; a running evolution stopped and waited for
  ModelState::instance().shutDown();  // a formula still being built is stopped and waited for
  SDL_DestroyWindow(sdlWindow);
  SDL_Quit();
  return WindowOutcome::Closed;
}

}  // namespace tessavar
