#pragma once
// Settings: the editable run settings of the open project, its data-file path and its
// unsaved-changes flag.
//
// Thread rules: the interface thread reads and writes; the import thread reads dataFile.
// Every accessor holds `lock` for its own read (shared) or write (exclusive) only. No other
// lock is ever taken while `lock` is held.
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "project/engine_settings.h"
#include "project/settings_fields.h"
#include "project/singleton.h"

namespace tessavar {

// How a project file was read.
enum class ProjectReadResult {
  Complete,  // every field was there and valid; the settings now hold the file's
  Short,     // the file ended after its fixed fields: read as far as it goes (an empty
             // dummy-value list or path), the settings now hold that
  Refused,   // the file could not be opened or is not a project; nothing changed
};

class Settings : public Singleton<Settings> {
 public:
  // Getter and setter per field, generated from the field table. Every setter marks the
  // project dirty, except setDummyValues.
#define TESSAVAR_SETTINGS_ACCESSORS(type, name, Name, def, marksDirty) \
  type get##Name() const {                                             \
    std::shared_lock guard(lock);                                      \
    return block.name;                                                 \
  }                                                                    \
  void set##Name(type value) {                                         \
    std::unique_lock guard(lock);                                      \
    block.name = std::move(value);                                     \
    if (marksDirty) dirty = true;                                      \
  }
  TESSAVAR_SETTINGS_FIELDS(TESSAVAR_SETTINGS_ACCESSORS)
#undef TESSAVAR_SETTINGS_ACCESSORS

  std::string getDataFile() const;
  void setDataFile(std::string path);  // marks dirty
  bool isDirty() const;
  void setDirty(bool value);

  // Unlocked copy of all 39 fields, taken under one shared hold.
  EngineSettings snapshot() const;
  // The whole block under one shared hold (command line, tests).
  SettingsBlock copyBlock() const;
  // Replaces the whole block under one exclusive hold; marks dirty.
  void setBlock(SettingsBlock values);
  // Defaults, empty dummy values and data file, not dirty.
  void resetToDefaults();

  // The project file (.tvp). Both hold the lock exclusively for their whole duration.
  // writeProjectFile: true when the whole file was written; only then is the project clean.
  // Replaces the file atomically, so a failed save never leaves a half-written file.
  bool writeProjectFile(const std::string& path);
  // readProjectFileChecked: a file is refused, and nothing changes (settings, dummy values,
  // dataFile, dirty), when it cannot be opened, a stored setting lies outside what the settings
  // dialogs allow (see settings_ranges.h), a boolean byte is neither 0 nor 1, or the dummy-value
  // count or path length does not fit the file. A file that ends after its fixed fields is read
  // as far as it goes (Short). Otherwise the settings are replaced and the project is clean.
  // `why` receives one phrase for a refused file, such as "initialPopulation 1936287860 is
  // outside 128..12800".
  ProjectReadResult readProjectFileChecked(const std::string& path, std::string* why = nullptr);
  // readProjectFile: readProjectFileChecked(path) == Complete.
  bool readProjectFile(const std::string& path);
  // The same on bytes in memory: the file's bytes for the current settings, and reading them
  // with the same rules (also what the fuzz target drives).
  std::string projectFileBytes() const;
  ProjectReadResult readProjectBytesChecked(std::string_view bytes, std::string* why = nullptr);
  bool readProjectBytes(std::string_view bytes);  // == Complete

 private:
  friend class Singleton<Settings>;
  Settings() = default;
  std::string serializeLocked() const;                                      // caller holds lock
  ProjectReadResult parseLocked(std::string_view bytes, std::string* why);  // lock held exclusively

  mutable std::shared_mutex lock;  // guards everything below
  bool dirty = false;
  std::string dataFile;
  SettingsBlock block;
};

}  // namespace tessavar
