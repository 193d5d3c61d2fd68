#pragma once
// Dresses a fresh Dear ImGui context the way the workbench draws: dark colours with rounded
// frames and opaque windows and pop-ups, keyboard navigation, the text font with the icon glyphs
// merged in, and the dock layout's entry in the layout file. The window program and the headless
// tests both call it right after ImGui::CreateContext(), before the first frame. UI thread only.

struct ImFontAtlas;

namespace tessavar {

inline constexpr float kFontPixels = 24.0f;

// Fonts are added only when the context's font atlas holds none (tests share one atlas).
void setUpInterface();

// Adds the text font (Basic Latin and Latin-1) and merges the icon glyphs U+E005..U+F8FF into
// it; the result is the atlas's default font. The font data is built into the program and
// stays owned by it.
void addInterfaceFonts(ImFontAtlas& atlas);

}  // namespace tessavar
