#pragma once
// The project flows of the pending actions: New (with "New Dialog Warning"), Open (with
// "Open Dialog Warning"), Save (asking before it replaces a file), Import Data, the items of
// the "Recent" sub-menu, and Start. Each draw function runs every frame while its action is
// pending and clears the action when it is done. UI thread only.
#include <string>

namespace tessavar {

// Key of the one file dialog all flows share.
inline constexpr const char* kFileDialogKey = "ChooseFileDlgKey";

void drawNewProjectFlow();
void drawOpenProjectFlow();
void drawSaveProjectFlow();
void drawImportDataFlow();
void serveStartAction();

// One menu item per recent project (most recent first, empty slots skipped), labelled with its
// path; choosing one opens it without asking about unsaved changes. Called by the main menu
// bar between BeginMenu("Recent") and EndMenu().
void drawRecentProjectItems();

// Opening a project by path (the Open dialog and the "Recent" items): the path goes to the front
// of the recent projects, the settings are read, the project data are reset and the data file
// is imported. A file that cannot be opened changes nothing else; it and a damaged file log
// "Could not open project: " + path.
void openProject(const std::string& path);

// Saving by path: the path goes to the front of the recent projects and the file is written;
// a file that cannot be written logs "Could not save project: " + path and the project stays
// dirty.
void saveProjectAs(const std::string& path);

}  // namespace tessavar
