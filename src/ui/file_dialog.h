#pragma once
// A file chooser of our own, drawn with Dear ImGui: the current folder's sub-folders first, then
// its files that pass the extension filter; navigation up and into folders; a file-name field;
// confirm and cancel; and, when asked for, a question before an existing file is replaced.
//
// Usage, once per frame while the caller's action is pending:
//   FileDialog& dialog = FileDialog::instance();
//   dialog.open(key, title, filter, initialFolder, kFileDialogModal);   // no effect while open
//   if (dialog.display(key, ImGuiWindowFlags_NoCollapse, minSize, maxSize)) {
//     if (dialog.isOk()) use(dialog.filePathName());
//     dialog.close();
//   }
// UI thread only.
#include <imgui.h>

#include <string>
#include <vector>

#include "ui/folder_listing.h"

namespace tessavar {

// Flags of `FileDialog::open` (the values of the file-dialog kits the flows were written for).
enum FileDialogFlags : int {
  kFileDialogConfirmOverwrite = 1,  // ask before a confirmed path replaces an existing file
  kFileDialogModal = 512,           // a modal pop-up instead of an ordinary window
  // A folder is chosen: only folders are listed, and OK takes the folder named in the field
  // (an existing one, or one still to be made) or, with the field empty, the current folder.
  kFileDialogChooseFolder = 2048,
};

class FileDialog {
 public:
  static FileDialog& instance();

  // Starts a dialog unless one is already open (then nothing changes). `initialPath` is the
  // folder to start in; a missing folder falls back to the nearest existing one above it.
  // `initialName` fills the file-name field (Save proposes the current file's name).
  void open(const std::string& key, const std::string& title, const std::string& filter,
            const std::string& initialPath, int flags, const std::string& initialName = {});

  // Draws the dialog opened under `key`. True once the user has confirmed or cancelled, and
  // from then on until `close`.
  bool display(const std::string& key, ImGuiWindowFlags windowFlags, ImVec2 minSize,
               ImVec2 maxSize);

  bool isOpen() const { return open_; }
  bool isOk() const { return decided_ && ok_; }
  // The chosen full path: the folder and the file name joined with "/".
  std::string filePathName() const { return resultPath_; }
  std::string currentFolder() const { return folder_; }

  // Ends the dialog (also its pop-up, if it is still up), so the next `open` starts afresh.
  void close();

 private:
  void navigate(const std::string& folder);
  void confirm();
  void finish(bool ok, const std::string& path);
  void drawBody();
  void drawPathBar();
  void drawListing(float height);
  void drawOverwriteQuestion();

  bool open_ = false;
  bool decided_ = false;
  bool ok_ = false;
  bool askOverwrite_ = false;
  bool focusName_ = false;
  bool selectName_ = false;
  int flags_ = 0;
  int filterIndex_ = 0;  // 0 = the filter, 1 = every file
  unsigned popupId_ = 0;
  std::string key_, title_, filter_, folder_, fileName_, resultPath_, overwritePath_;
  std::vector<FolderEntry> entries_;
};

}  // namespace tessavar
