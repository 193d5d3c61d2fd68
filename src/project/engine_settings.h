#pragma once
// IEngineSettings / EngineSettings: the unlocked copy of the run settings a run works on,
// made by Settings::snapshot on the interface thread and not shared between threads.
#include "project/settings_fields.h"

namespace tessavar {

// Virtual slots: the destructor, then a getter and a setter per field in the slot order of
// TESSAVAR_ENGINE_SETTINGS_SLOTS (not the field order).
class IEngineSettings {
 public:
  virtual ~IEngineSettings() = default;
#define TESSAVAR_ENGINE_SLOT(name, Name)                                   \
  virtual decltype(SettingsBlock::name) get##Name() const = 0;             \
  virtual void set##Name(decltype(SettingsBlock::name) value) = 0;
  TESSAVAR_ENGINE_SETTINGS_SLOTS(TESSAVAR_ENGINE_SLOT)
#undef TESSAVAR_ENGINE_SLOT
};

class EngineSettings final : public IEngineSettings {
 public:
#define TESSAVAR_ENGINE_IMPL(name, Name)                                                        \
  decltype(SettingsBlock::name) get##Name() const override { return block.name; }               \
  void set##Name(decltype(SettingsBlock::name) value) override { block.name = std::move(value); }
  TESSAVAR_ENGINE_SETTINGS_SLOTS(TESSAVAR_ENGINE_IMPL)
#undef TESSAVAR_ENGINE_IMPL

  // All fields at once (tests, the command line).
  const SettingsBlock& values() const { return block; }

 private:
  SettingsBlock block;  // the 39 fields in field order
};

}  // namespace tessavar
