#pragma once
// Where the per-user files live on Linux:
//   profile folder  = $USERPROFILE, else $HOME, followed by "/" (initial folder of file dialogs)
//   app-data folder = $APPDATA, else $XDG_CONFIG_HOME, else $HOME/.config
//   layout file     = app-data folder + "/Brennimor/Tessavar/tessavar.ini"
//   state file      = profile folder + "tessavar.tvs" when $USERPROFILE is set, else
//                     "tessavar.tvs" beside the layout file (not loose in the home folder)
//   last folder     = "last-folder.txt" beside the state file: the folder the file dialogs
//                     used last, one line of text
// An empty variable counts as unset.
#include <string>

namespace tessavar {

std::string profileFolder();
std::string appDataFolder();
std::string stateFolder();  // app-data folder + "/Brennimor/Tessavar"
std::string layoutFile();
std::string stateFile();
std::string lastFolderFile();

// The folder the Import, Open and Save dialogs used last; empty when none is remembered or
// the remembered one no longer exists (callers then start in the profile folder).
std::string loadLastFolder();
// Remembers `folder` for the next dialog, also in later sessions. False when it could not be
// written (nothing else is lost: the dialogs start in the profile folder).
bool saveLastFolder(const std::string& folder);

// Creates stateFolder() with its parents, so the layout and the recent projects can be saved on
// a fresh system. False when it does not exist afterwards.
bool ensureStateFolder();

}  // namespace tessavar
