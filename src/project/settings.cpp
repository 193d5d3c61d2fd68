/*
 * Implements the Settings accessors that are not generated from the field table, each holding
 * `lock` only for its own read or write.
 */
#include "project/settings.h"

#include <mutex>

namespace tessavar {

std::string Settings::getDataFile() const {
  std::shared_lock guard(lock);
  return dataFile;
}

void Settings::setDataFile(std::string path) {
  std::unique_lock guard(lock);
  dataFile = std::move(path);
  dirty = true;
}

bool Settings::isDirty() const {
  std::shared_lock guard(lock);
  return dirty;
}

void Settings::setDirty(bool value) {
  std::unique_lock guard(lock);
  dirty = value;
}

// All fields are read under one shared hold, so a concurrent setBlock cannot leave the copy with a
// mix of old and new values.
EngineSettings Settings::snapshot() const {
  EngineSettings copy;
  std::shared_lock guard(lock);
  // Through the setters, so every slot of the interface is exercised the same way a run reads it.
#define TESSAVAR_SNAPSHOT_FIELD(name, Name) copy.set##Name(block.name);
  TESSAVAR_ENGINE_SETTINGS_SLOTS(TESSAVAR_SNAPSHOT_FIELD)
#undef TESSAVAR_SNAPSHOT_FIELD
  return copy;
}

SettingsBlock Settings::copyBlock() const {
  std::shared_lock guard(lock);
  return block;
}

void Settings::setBlock(SettingsBlock values) {
  std::unique_lock guard(lock);
  block = std::move(values);
  dirty = true;
}

// Unlike setBlock, this leaves the project clean, so a reset project counts as having no unsaved
// changes.
void Settings::resetToDefaults() {
  std::unique_lock guard(lock);
  block = SettingsBlock{};
  dataFile.clear();
  dirty = false;
}

}  // namespace tessavar
