#pragma once
// Show Help and the About window.
//
// Show Help starts `xdg-open` with the manual's path as its one argument (no shell between) and
// clears the pending action at once. The viewer's exit status is collected on later frames by
// `collectHelpViewers`, so the window never waits for it; a viewer that cannot be started or
// ends with a non-zero status leaves "Problem Opening Help Files:" followed by the command text
// in the log. UI thread only.
#include <string>

namespace tessavar {

// The manual: help.pdf beside the program (a build tree), else the installed copy under
// ../share/doc/tessavar. When neither exists, the installed location (so a log line names it).
std::string helpDocumentPath();

// The command text of the log line: program, a space and the document in double quotes.
std::string helpCommandText(const std::string& program, const std::string& document);

// Starts `program document` without a shell. False (and the log line) when it cannot be started.
bool startHelpViewer(const std::string& program, const std::string& document);

// Reaps viewers that have ended and logs the ones that failed. With `wait`, blocks until every
// started viewer has ended (tests). Called by the dispatcher once per frame.
void collectHelpViewers(bool wait = false);

// Served for the Show Help action: xdg-open on helpDocumentPath(), then the action is cleared.
void showHelp();

// Drawn every frame while the About action is pending: the modal "About Tessavar", never larger
// than the main window (its texts scroll); "Close" or Escape closes it.
void drawAboutWindow();

}  // namespace tessavar
