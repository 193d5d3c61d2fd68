#pragma once
// A headless Dear ImGui context for the interface tests: no window and no renderer, just the
// workbench's fonts in a font atlas, a display size, and frames built by NewFrame/Render with
// simulated mouse and keyboard input (keys indexed by SDL scan code, as the window's platform
// back end does). One context per test; create it on the test's thread.
//
//   ImGuiTestContext ui;
//   ui.setDraw([] { drawMainFrame(); });
//   ui.step(2);                          // let windows appear and the layout settle
//   ASSERT_TRUE(ui.clickWidget("toolbar/Start"));
//   std::string text = ui.capturedText(); // every text the next frame draws
#include <SDL2/SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ui/dock_layout.h"
#include "ui/interface_setup.h"
#include "ui/main_frame.h"
#include "ui/ui_state.h"
#include "ui/widget_probe.h"

namespace tessavar::testing {

class ImGuiTestContext {
 public:
  explicit ImGuiTestContext(ImVec2 display = ImVec2(1600, 1024)) {
    context = ImGui::CreateContext(&sharedAtlas());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no layout file: tests never touch the user's files
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the Vulkan renderer
    mapKeys(io);
    DockLayout::main().clear();
    resetMainFrame();
    pendingAction() = NoAction;
    setUpInterface();
    setWidgetProbe(true);
  }
  ~ImGuiTestContext() {
    setWidgetProbe(false);
    DockLayout::main().clear();
    ImGui::DestroyContext(context);
  }
  ImGuiTestContext(const ImGuiTestContext&) = delete;
  ImGuiTestContext& operator=(const ImGuiTestContext&) = delete;

  // What every frame draws (between NewFrame and Render).
  void setDraw(std::function<void()> body) { draw = std::move(body); }

  // Runs n frames with the current input.
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      ImGui::NewFrame();
      if (draw) draw();
      ImGui::Render();
    }
  }

  void moveMouse(ImVec2 pos, int frames = 1) {
    ImGui::GetIO().MousePos = pos;
    step(frames);
  }

  // Hover, press, release: a full click at `pos`.
  void click(ImVec2 pos) {
    ImGuiIO& io = ImGui::GetIO();
    moveMouse(pos);
    io.MouseDown[0] = true;
    step();
    io.MouseDown[0] = false;
    step();
  }

  // Press at `from`, move to `to` in a few frames, release there.
  void drag(ImVec2 from, ImVec2 to, int moves = 4) {
    ImGuiIO& io = ImGui::GetIO();
    moveMouse(from);
    io.MouseDown[0] = true;
    step();
    for (int k = 1; k <= moves; ++k) moveMouse(from + (to - from) * (static_cast<float>(k) / moves));
    io.MouseDown[0] = false;
    step();
  }

  // Centre of a widget recorded by the widget probe in the latest frames.
  bool widgetCentre(const std::string& name, ImVec2& centre) const {
    ImVec2 min, max;
    if (!probedWidget(name, min, max)) return false;
    centre = (min + max) * 0.5f;
    return true;
  }
  // Both let one frame pass first: a pop-up or menu that just opened is laid out in its
  // second frame, so the rectangle of its first frame may be off.
  bool clickWidget(const std::string& name) {
    step();
    ImVec2 centre;
    if (!widgetCentre(name, centre)) return false;
    click(centre);
    return true;
  }
  bool hoverWidget(const std::string& name, int frames = 2) {
    step();
    ImVec2 centre;
    if (!widgetCentre(name, centre)) return false;
    moveMouse(centre, frames);
    return true;
  }

  // One key press (key = SDL scan code), optionally with Ctrl held; released the frame after.
  void pressKey(int scancode, bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyCtrl = ctrl;
    io.KeysDown[scancode] = true;
    step();
    io.KeysDown[scancode] = false;
    io.KeyCtrl = false;
    step();
  }

  // Types UTF-8 text into the focused text field.
  void typeText(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    step();
  }

  // Text drawn through Dear ImGui's text renderer (labels, table cells, tooltips, menu items;
  // not the contents of text fields) during one frame, lines separated by '\n'. Dear ImGui
  // stops logging when a top-level window ends, so this covers everything up to the end of
  // the first top-level window the frame draws (child windows, tooltips and pop-ups opened
  // inside it included). A draw function can call captureFromHere() before each further
  // top-level window it wants covered.
  std::string capturedText() {
    captured().clear();
    ImGuiIO& io = ImGui::GetIO();
    auto* previous = io.SetClipboardTextFn;
    io.SetClipboardTextFn = [](void*, const char* text) { captured() += text; };
    ImGui::NewFrame();
    captureFromHere();
    if (draw) draw();
    ImGui::LogFinish();  // flushes what a window still open logged
    ImGui::Render();
    io.SetClipboardTextFn = previous;
    return captured();
  }
  static void captureFromHere() { ImGui::LogToClipboard(); }

 private:
  // The font atlas is built once per test program and shared by every context.
  static ImFontAtlas& sharedAtlas() {
    static ImFontAtlas* atlas = [] {
      auto* a = new ImFontAtlas();
      addInterfaceFonts(*a);
      unsigned char* pixels = nullptr;
      int width = 0, height = 0;
      a->GetTexDataAsAlpha8(&pixels, &width, &height);
      a->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
      return a;
    }();
    return *atlas;
  }

  static std::string& captured() {
    static std::string text;
    return text;
  }

  static void mapKeys(ImGuiIO& io) {
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
  }

  ImGuiContext* context = nullptr;
  std::function<void()> draw;
};

}  // namespace tessavar::testing
