#pragma once
// The project flows of the pending actions: New (with "New Dialog Warning"), Open (with
// "Open Dialog Warning"), Save (asking before it replaces a file), Import Data, the items of
// the "Recent" sub-menu, and Start. Each draw function runs every frame while its action is
// pending and clears the action when it is done. UI thread only.
//
// The warnings offer three answers: save first, go on without saving, and "Go Back" (also
// Escape), which changes nothing. Going on without saving resets a New project at once; an Open
// resets only once a project file has been chosen and accepted, so cancelling the file dialog
// keeps the project as it was.
//
// Import and Open start in the folder used last (remembered in the state folder), the profile
// folder the first time; Save starts beside the open project file and proposes its name.
#include <string>

namespace tessavar {

// Key of the one file dialog all flows share.
inline constexpr const char* kFileDialogKey = "ChooseFileDlgKey";

// The program's name and version: the window title when no project file is open.
inline constexpr const char* kProductTitle = "Tessavar 1.00";

void drawNewProjectFlow();
// The preset the pending New starts from ("New from preset"); empty for the defaults. The New
// flow clears it whenever it ends.
std::string& newProjectPreset();
void drawOpenProjectFlow();
void drawSaveProjectFlow();
void drawImportDataFlow();
void serveStartAction();

// One menu item per recent project (most recent first, empty slots skipped), labelled with its
// path; choosing one opens it without asking about unsaved changes. With no recent project, a
// disabled "(none)". Called by the main menu bar between BeginMenu("Recent") and EndMenu().
void drawRecentProjectItems();

// Opening a project by path (the Open dialog, the "Recent" items, the command line). A file
// that is refused (it cannot be opened or is not a project) changes nothing: settings, data,
// results and the unsaved flag stay, "Could not open project: " + path is logged and the path
// does not go to the recent projects; the result is false. Otherwise the path goes to the front
// of the recent projects and becomes the open project, the project data are reset and the data
// file is imported; a file cut short after its fixed fields is read as far as it goes and also
// logs "Could not open project: " + path. A refused file's line ends with the reason in
// parentheses.
bool openProject(const std::string& path);

// Saving by path: the path goes to the front of the recent projects and the file is written;
// it then becomes the open project. A file that cannot be written logs
// "Could not save project: " + path and the project stays dirty.
void saveProjectAs(const std::string& path);

// "Tessavar 1.00", then " - " and the open project file's name, then " *" while the project has
// unsaved changes; e.g. "Tessavar 1.00 - regression.tvp *".
std::string windowTitle();

// Where Import and Open start: the folder used last, else the profile folder.
std::string fileDialogStartFolder();

}  // namespace tessavar
