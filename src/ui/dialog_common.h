#pragma once
// Pieces every dialog of ours shares: the icon glyphs of their buttons, the size constraints and
// centring of a pop-up, the check-mark / cross button pair and the unsaved-changes question.
// UI thread only.
#include <imgui.h>

#include <string>

namespace tessavar {

// Icon-font glyphs (merged into the text font) as UTF-8.
inline constexpr const char* kGlyphOk = "\xef\x80\x8c";      // U+F00C check mark
inline constexpr const char* kGlyphCancel = "\xef\x80\x8d";  // U+F00D cross
inline constexpr const char* kGlyphPlus = "\xef\x81\xa7";    // U+F067
inline constexpr const char* kGlyphTrash = "\xef\x87\xb8";   // U+F1F8
inline constexpr const char* kGlyphUp = "\xef\x81\xa2";      // U+F062 arrow up
inline constexpr const char* kGlyphFolder = "\xef\x81\xbb";  // U+F07B
inline constexpr const char* kGlyphFile = "\xef\x85\x9b";    // U+F15B

// Free space kept between a dialog and the edges of the main window.
inline constexpr float kDialogMargin = 16.0f;

// The size constraints a dialog gets in a main window of `display` size: both bounds are
// clamped to the window (less the margin), so no dialog is larger than the window; its content
// scrolls instead.
void clampedDialogSize(ImVec2 display, ImVec2& minSize, ImVec2& maxSize);

// Size constraints (clamped as above) for the next window and a place in the middle of the
// screen.
void prepareDialogWindow(ImVec2 minSize, ImVec2 maxSize);

enum class DialogAnswer { None, Ok, Cancel, Back };

// Separator, then the check-mark button and on the same line the cross button. `scope` names
// the dialog for the widget probe ("<scope>/OK", "<scope>/Cancel").
DialogAnswer okCancelButtons(const std::string& scope);

// The unsaved-changes question of New and Open, a modal pop-up titled `title`: "Do you want to
// save current project?" with the check mark (Ok: save first), the cross (Cancel: go on
// without saving) and "Go Back" (Back: change nothing), which Escape answers too. Drawn every
// frame while it is asked; it closes itself once answered.
DialogAnswer askToSave(const char* title);

// True in the frame Escape is pressed while the current window (or one of its children) has
// the focus.
bool escapePressed();

// A button whose label is `label`, recorded for the widget probe under `probeName`.
bool probedButton(const char* label, const std::string& probeName);

}  // namespace tessavar
