#pragma once
// The list model behind the "Dummy Values" dialog: a working copy of Settings' dummyValues that
// the dialog edits, with the selected row. The dialog draws it; this class holds no drawing.
//
// Thread rules: interface thread only. New values come from the process-wide generator, drawn
// under lockGenerator() so they never overlap a draw of the run thread.
#include <cstddef>
#include <vector>

namespace tessavar {

class DummyValuesModel {
 public:
  // Values can be added while the list holds at most this many (so it reaches one more).
  static constexpr std::size_t kAddLimit = 30;

  // The dialog's single instance.
  static DummyValuesModel& instance();

  // The popup opened: working copy of the setting, selection 0.
  void open();
  const std::vector<float>& values() const { return working; }
  // In-place editing of one value (the value column's input field); ignores a bad position.
  void setValue(std::size_t position, float value);

  std::size_t selected() const { return selectedPosition; }
  void select(std::size_t position);  // only existing rows can be selected

  bool canAdd() const { return working.size() <= kAddLimit; }
  bool canRemove() const { return !working.empty(); }
  // Appends a value uniform in [0, 1): (x >> 8) * 2^-24 of the next generator output.
  bool add();
  // Deletes the selected value (closing the gap) and selects row 0.
  bool remove();

  // Stores a copy of the working list as dummyValues (the project's dirty flag is unchanged).
  void confirm();
  // Drops the edits: reloads the working copy from the setting and selects row 0.
  void cancel();

 private:
  std::vector<float> working;
  std::size_t selectedPosition = 0;
};

}  // namespace tessavar
