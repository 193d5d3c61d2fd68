/*
 * Implements a single file chooser that lives across frames. open resets its state and lists the
 * starting folder. display draws it each frame, as a modal pop-up or a window, through drawBody,
 * which lays out the path bar, the listing, the name field with the filter combo, and OK and
 * Cancel. confirm turns the typed name into a path and then navigates into a folder, asks before
 * replacing a file, or records the result with finish. After that, display keeps returning true
 * until close clears the state and any pop-up left in Dear ImGui's stack.
 */
#include "ui/file_dialog.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "ui/dialog_common.h"
#include "ui/widget_probe.h"

namespace tessavar {
namespace fs = std::filesystem;

namespace {

// Strips spaces and tabs at both ends, so " run.csv\t" becomes "run.csv"; a blank name gives an
// empty string.
std::string trimmed(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The error_code overload makes unreadable paths count as missing instead of throwing.
bool exists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool isFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

}  // namespace

FileDialog& FileDialog::instance() {
  static FileDialog dialog;
  return dialog;
}

void FileDialog::open(const std::string& key, const std::string& title, const std::string& filter,
                      const std::string& initialPath, int flags, const std::string& initialName) {
  // Called every frame by its users, so returning here keeps the user's folder, name and filter
  // while the dialog is up.
  if (open_) return;
  open_ = true;
  decided_ = ok_ = askOverwrite_ = false;
  focusName_ = true;
  flags_ = flags;
  filterIndex_ = 0;
  popupId_ = 0;
  key_ = key;
  title_ = title;
  filter_ = filter;
  fileName_.clear();
  resultPath_.clear();
  overwritePath_.clear();
  // navigate reads flags_ and filterIndex_, so both must be set before it runs.
  navigate(initialPath);
  fileName_ = initialName;
}

void FileDialog::navigate(const std::string& folder) {
  folder_ = usableFolder(folder);
  focusName_ = true;  // ready for a typed name in the new folder
  // Index 0 applies the caller's filter; index 1 lists every file.
  entries_ = listFolder(folder_, filterIndex_ == 0 ? filter_ : std::string());
  if (flags_ & kFileDialogChooseFolder)
    std::erase_if(entries_, [](const FolderEntry& e) { return !e.isFolder; });
}

// The path is kept only on OK, so a cancelled dialog reports an empty filePathName.
void FileDialog::finish(bool ok, const std::string& path) {
  decided_ = true;
  ok_ = ok;
  resultPath_ = ok ? path : std::string();
}

void FileDialog::confirm() {
  std::string name = trimmed(fileName_);
  const bool chooseFolder = flags_ & kFileDialogChooseFolder;
  // In file mode a blank name does nothing; OK is disabled then, but Enter in the field still gets
  // here.
  if (name.empty() && !chooseFolder) return;
  std::string path;
  // Resolves the name: empty means the current folder (folder mode only), a leading "/" is
  // absolute, "~" or "~/" is taken from HOME ("~/runs" with HOME "/home/u" gives "/home/u/runs"),
  // and anything else is joined to folder_.
  if (name.empty()) {
    path = folder_;
  } else if (name[0] == '/') {
    path = name;
  } else if (name == "~" || name.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    path = std::string(home ? home : "") + name.substr(1);
  } else {
    path = joinPath(folder_, name);
  }
  if (chooseFolder) {
    if (!exists(path) || isFolder(path)) finish(true, path);  // a file's name is no folder
    return;
  }
  if (isFolder(path)) {  // a folder typed or picked: go there instead of choosing it
    fileName_.clear();
    navigate(path);
    return;
  }
  // A typed name without the filter's extension gets it, unless that exact file exists.
  std::string extension = filterIndex_ == 0 ? firstExtension(filter_) : std::string();
  // With filter ".csv,.txt", "run" in "/d" becomes "/d/run.csv" unless "/d/run" exists; "run.TXT"
  // already passes and stays as typed.
  if (!extension.empty() && !passesFilter(path, filter_) && !exists(path)) path += extension;
  // The result waits for the overwrite question; drawBody shows it while askOverwrite_ is set.
  if ((flags_ & kFileDialogConfirmOverwrite) && exists(path)) {
    overwritePath_ = path;
    askOverwrite_ = true;
    return;
  }
  finish(true, path);
}

bool FileDialog::display(const std::string& key, ImGuiWindowFlags windowFlags, ImVec2 minSize,
                         ImVec2 maxSize) {
  // A different key gets false, so callers with their own keys never draw or end another caller's
  // dialog.
  if (!open_ || key != key_) return false;
  // After a decision nothing is drawn, and true is returned on every call until close.
  if (decided_) return true;

  // The part after "##" is hidden, so the title shows while the id also depends on the key.
  const std::string name = title_ + "##" + key_;
  prepareDialogWindow(minSize, maxSize);
  if (flags_ & kFileDialogModal) {
    // Remembered so that close can find this pop-up in the stack.
    popupId_ = ImGui::GetID(name.c_str());
    ImGui::OpenPopup(name.c_str());  // kept open, not reopened, when called every frame
    if (ImGui::BeginPopupModal(name.c_str(), nullptr, windowFlags)) {
      drawBody();
      // Closes the pop-up in the same frame the body decided, before EndPopup.
      if (decided_) ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
  } else {
    // End must be called whatever Begin returned, unlike EndPopup.
    if (ImGui::Begin(name.c_str(), nullptr, windowFlags)) drawBody();
    ImGui::End();
  }
  return decided_;
}

void FileDialog::close() {
  // popupId_ is non-zero only after a modal display.
  if (popupId_ != 0) {
    // A pop-up left in Dear ImGui's stack would keep blocking the window as a modal.
    ImGuiContext& g = *GImGui;
    for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
      if (g.OpenPopupStack[level].PopupId == popupId_) {
        // Closes the pop-up at that level along with every pop-up opened above it.
        ImGui::ClosePopupToLevel(level, true);
        break;
      }
    }
  }
  // folder_ is left as it is, so currentFolder still reports the last folder after close.
  open_ = decided_ = ok_ = askOverwrite_ = false;
  popupId_ = 0;
  entries_.clear();
}

void FileDialog::drawPathBar() {
  if (probedButton(kGlyphUp, "FileDialog/Up")) navigate(parentFolder(folder_));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Up");
  // One button per folder of the current path; choosing one goes there.
  std::string target;
  std::size_t start = 0;
  std::string walked;
  // For "/home/u" the loop gives the buttons "/", "home" and "u", whose targets are "/", "/home"
  // and "/home/u". Parts from doubled slashes are empty and get no button. PushID uses the start
  // offset, so parts with the same name stay distinct.
  while (start < folder_.size()) {
    std::size_t slash = folder_.find('/', start);
    if (slash == std::string::npos) slash = folder_.size();
    std::string part = slash == 0 ? std::string("/") : folder_.substr(start, slash - start);
    walked = slash == 0 ? std::string("/") : joinPath(walked, part);
    if (!part.empty()) {
      ImGui::SameLine();
      ImGui::PushID(static_cast<int>(start));
      if (ImGui::SmallButton(part.c_str())) target = walked;
      ImGui::PopID();
    }
    start = slash + 1;
  }
  // Applied after the loop because navigate replaces folder_, which the loop is still walking.
  if (!target.empty()) navigate(target);
}

void FileDialog::drawListing(float height) {
  std::string enter;
  bool confirmNow = false;
  if (ImGui::BeginChild("##filedialog##listing", ImVec2(0, height), true)) {
    ImGuiListClipper clipper;  // folders such as /usr/bin hold thousands of entries
    clipper.Begin(static_cast<int>(entries_.size()));
    while (clipper.Step()) {
      for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
        const FolderEntry& entry = entries_[static_cast<std::size_t>(row)];
        const std::string label =
            std::string(entry.isFolder ? kGlyphFolder : kGlyphFile) + " " + entry.name;
        const bool chooseFolder = flags_ & kFileDialogChooseFolder;
        // Folder rows show as selected only in folder mode, where the field can hold a folder's
        // name.
        const bool selected = (!entry.isFolder || chooseFolder) && entry.name == fileName_;
        if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
          // A double click enters a folder or confirms a file. A single click only fills the name,
          // or, for a folder, fills it in folder mode.
          const bool twice = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
          if (entry.isFolder) {
            if (twice) enter = joinPath(folder_, entry.name);
            else if (chooseFolder) fileName_ = entry.name;
          } else {
            fileName_ = entry.name;
            confirmNow = twice;
          }
        }
        probeLastItem((entry.isFolder ? "FileDialog/folder:" : "FileDialog/file:") + entry.name);
      }
    }
    if (entries_.empty()) ImGui::TextDisabled("(empty)");
  }
  ImGui::EndChild();
  // Deferred until after EndChild because navigate rebuilds entries_, which the clipper loop is
  // reading.
  if (!enter.empty()) {
    fileName_.clear();
    navigate(enter);
  } else if (confirmNow) {
    confirm();
  }
}

void FileDialog::drawBody() {
  drawPathBar();
  ImGui::Separator();

  const ImGuiStyle& style = ImGui::GetStyle();
  // Leaves room for the name row and the button row, their spacing and the separators; the listing
  // keeps at least 60 pixels.
  const float footer = 2 * ImGui::GetFrameHeightWithSpacing() + style.ItemSpacing.y + 4;
  drawListing(ImMax(ImGui::GetContentRegionAvail().y - footer, 60.0f));

  const bool chooseFolder = flags_ & kFileDialogChooseFolder;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(chooseFolder ? "Folder" : "File Name");
  ImGui::SameLine();
  const float filterWidth = chooseFolder ? 0.0f : 140.0f;
  ImGui::SetNextItemWidth(
      ImMax(ImGui::GetContentRegionAvail().x - filterWidth - style.ItemSpacing.x, 100.0f));
  // Requested once after each navigate; focusName_ is cleared so the field does not take focus
  // back on every frame.
  if (focusName_) {
    ImGui::SetKeyboardFocusHere();
    focusName_ = false;
    selectName_ = true;
  }
  // The focus arrives a frame later; until then the field selects all it holds when it takes
  // it, so that typing replaces a proposed name.
  const ImGuiInputTextFlags nameFlags =
      ImGuiInputTextFlags_EnterReturnsTrue | (selectName_ ? ImGuiInputTextFlags_AutoSelectAll : 0);
  bool enterPressed = ImGui::InputText("##filedialog##name", &fileName_, nameFlags);
  // Once the field is active, auto-select stops, so later clicks place the cursor instead of
  // selecting everything.
  if (ImGui::IsItemActive()) selectName_ = false;
  probeLastItem("FileDialog/Name");
  if (!chooseFolder) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(filterWidth);
  }
  // With no filter, both labels read "All files" and the combo offers only the first.
  const char* filterLabels[] = {filter_.empty() ? "All files" : filter_.c_str(), "All files"};
  if (!chooseFolder && ImGui::BeginCombo("##filedialog##filter", filterLabels[filterIndex_])) {
    for (int i = 0; i < (filter_.empty() ? 1 : 2); ++i) {
      // Re-lists the current folder with the newly chosen filter.
      if (ImGui::Selectable(filterLabels[i], i == filterIndex_) && i != filterIndex_) {
        filterIndex_ = i;
        navigate(folder_);
      }
    }
    ImGui::EndCombo();
  }

  ImGui::Separator();
  ImGui::BeginDisabled(!chooseFolder && trimmed(fileName_).empty());
  bool okPressed = probedButton("OK", "FileDialog/OK");
  ImGui::EndDisabled();
  ImGui::SameLine();
  bool cancelPressed = probedButton("Cancel", "FileDialog/Cancel");

  // While the question is up, Cancel, Escape, OK and Enter in the body are not acted on.
  if (askOverwrite_) {
    drawOverwriteQuestion();
  } else if (cancelPressed ||
             (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
              ImGui::IsKeyPressed(ImGui::GetIO().KeyMap[ImGuiKey_Escape], false))) {
    finish(false, {});
  } else if (okPressed || enterPressed) {
    confirm();
    // Draws the question in the same frame confirm raised it.
    if (askOverwrite_) drawOverwriteQuestion();
  }
}

// Yes records the existing path as the result. No closes only the question and leaves the dialog
// open for another name.
void FileDialog::drawOverwriteQuestion() {
  const char* name = "Replace File?##filedialog##overwrite";
  ImGui::OpenPopup(name);
  prepareDialogWindow(ImVec2(400, 160), ImVec2(900, 400));
  if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_NoCollapse)) {
    ImGui::TextUnformatted("This file exists already:");
    ImGui::TextUnformatted(overwritePath_.c_str());
    ImGui::TextUnformatted("Do you want to replace it?");
    ImGui::Separator();
    bool yes = probedButton("Yes", "FileDialog/Replace/Yes");
    ImGui::SameLine();
    bool no = probedButton("No", "FileDialog/Replace/No");
    if (yes || no) {
      askOverwrite_ = false;
      ImGui::CloseCurrentPopup();
      if (yes) finish(true, overwritePath_);
    }
    ImGui::EndPopup();
  }
}

}  // namespace tessavar
