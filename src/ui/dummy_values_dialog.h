#pragma once
// The "Dummy Values" dialog: a modal view over DummyValuesModel (data/dummy_values.h). Drawn
// every frame while its action is pending; the model is reloaded when the pop-up opens, and
// the check mark stores the list (marking the project unsaved when the list changed), the
// cross drops the edits. UI thread only.

namespace tessavar {

void drawDummyValuesDialog();

}  // namespace tessavar
