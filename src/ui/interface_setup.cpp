#include "ui/interface_setup.h"

#include <imgui.h>

#include "ui/dock_layout.h"

extern "C" const char tessavar_text_font[];
extern "C" const char tessavar_text_font_end[];
extern "C" const char tessavar_icon_font[];
extern "C" const char tessavar_icon_font_end[];

namespace tessavar {
namespace {

int embeddedSize(const char* begin, const char* end) { return static_cast<int>(end - begin - 1); }

}  // namespace

void addInterfaceFonts(ImFontAtlas& atlas) {
  ImFontConfig text;
  text.FontDataOwnedByAtlas = false;
  atlas.AddFontFromMemoryTTF(const_cast<char*>(tessavar_text_font),
                             embeddedSize(tessavar_text_font, tessavar_text_font_end), kFontPixels,
                             &text, atlas.GetGlyphRangesDefault());

  // The atlas keeps the pointer to the ranges until it is built: static storage.
  static const ImWchar iconRanges[] = {0xE005, 0xF8FF, 0};
  ImFontConfig icons;
  icons.FontDataOwnedByAtlas = false;
  icons.MergeMode = true;
  icons.GlyphMinAdvanceX = 28.0f;
  icons.GlyphExtraSpacing = ImVec2(5.0f, 0.0f);
  atlas.AddFontFromMemoryTTF(const_cast<char*>(tessavar_icon_font),
                             embeddedSize(tessavar_icon_font, tessavar_icon_font_end), kFontPixels,
                             &icons, iconRanges);
}

void setUpInterface() {
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.FrameRounding = 5.0f;
  // The dark style's windows and pop-ups are slightly see-through: plot points and log text
  // showed through the dialogs.
  for (ImGuiCol colour : {ImGuiCol_WindowBg, ImGuiCol_PopupBg, ImGuiCol_MenuBarBg})
    style.Colors[colour].w = 1.0f;
  if (io.Fonts->Fonts.empty()) addInterfaceFonts(*io.Fonts);
  installDockLayoutSettings();
}

}  // namespace tessavar
