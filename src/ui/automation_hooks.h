#pragma once
// Opt-in aids for driving the window from outside, as the end-to-end test does; both are off
// unless their environment variable is set when the program starts:
//   TESSAVAR_LOG_STDERR=1       new log lines are also written to standard error (at most the
//                               log's capacity per frame), each as
//                               "tessavar log: <line>";
//   TESSAVAR_WIDGET_MAP=<file>  the window-relative rectangles of the named widgets are written
//                               to <file> a few times a second, one "name<TAB>x0 y0 x1 y1" per line.
// Called once per frame by the dispatcher. UI thread only.

namespace tessavar {

void serveAutomationHooks();

}  // namespace tessavar
