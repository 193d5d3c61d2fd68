/*
 * Keeps the dialog's edits in a working copy of Settings' dummy values. open and cancel reload the
 * copy, the edit methods change only the copy, and only confirm writes it back to Settings.
 */
#include "data/dummy_values.h"

#include "project/random_source.h"
#include "project/settings.h"

namespace tessavar {

DummyValuesModel& DummyValuesModel::instance() {
  static DummyValuesModel model;
  return model;
}

void DummyValuesModel::open() {
  working = Settings::instance().getDummyValues();
  selectedPosition = 0;
}

void DummyValuesModel::setValue(std::size_t position, float value) {
  if (position < working.size()) working[position] = value;
}

void DummyValuesModel::select(std::size_t position) {
  if (position < working.size()) selectedPosition = position;
}

bool DummyValuesModel::add() {
  if (!canAdd()) return false;
  float value;
  {
    // The generator is shared with the run thread, so the draw holds its lock, and the lock is
    // released before the append.
    auto guard = lockGenerator();
    value = uniform01(processGenerator());
  }
  working.push_back(value);
  return true;
}

bool DummyValuesModel::remove() {
  if (!canRemove()) return false;
  if (selectedPosition < working.size())
    working.erase(working.begin() + static_cast<std::ptrdiff_t>(selectedPosition));
  selectedPosition = 0;
  return true;
}

void DummyValuesModel::confirm() { Settings::instance().setDummyValues(working); }

void DummyValuesModel::cancel() { open(); }

}  // namespace tessavar
