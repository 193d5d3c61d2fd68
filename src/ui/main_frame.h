#pragma once
// The per-frame entry point of the interface: main menu bar, tool bar, status bar, the panes
// of result views and the "Status" log, then the dispatcher of the pending action. Menus, tool
// bar and shortcuts only record an action code; it is served later in the same frame.
// UI thread only; reads ProjectData and Settings through their accessors, once per use.
namespace tessavar {

// Heights of the bars and the top of the view panes below the menu and a one-row tool bar.
inline constexpr float kToolBarHeight = 50.0f;
inline constexpr float kStatusBarHeight = 50.0f;
inline constexpr float kPanesTop = 80.0f;

// The tool bar takes a second row (and more) when the window is too narrow for one; the panes
// start below it. Both for the current frame's main viewport.
int toolBarRows();
float panesTop();

// Draws the whole interface; call between ImGui::NewFrame() and ImGui::Render().
void drawMainFrame();

// Its parts in drawing order; drawMainFrame calls them, then the dispatcher of the pending
// action, then serves the focus requests. The tests draw the bars alone, so that nothing serves
// the action they record.
void drawMainMenuBar();
void drawToolBar();
// The estimate and the progress of a run while it goes; once it has ended, "Finished" or
// "Ended early" (with the time it ended) and a bar that says so instead of a stale estimate.
void drawStatusBar();
void drawViewPanes();  // the panes of result views and the "Status" log

// The Stop action: clears the pending action, then runs the stop sequence of the run context,
// which returns once a running engine thread has finished its clean-up (at once when none runs).
void stopAction();

// Puts the main frame back to its start state: the first frame still to come (when the layout
// is built if Dear ImGui's layout file does not exist or holds none), both focus requests set,
// no run seen to end, and the views' own state (resetViews). For tests.
void resetMainFrame();

}  // namespace tessavar
