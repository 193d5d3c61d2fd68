#pragma once
#include <cstdint>

namespace tessavar {

// The one pending user-interface action; 0 is none. Each code is one bit.
enum PendingAction : std::uint32_t {
  NoAction = 0,
  AboutAction = 1,
  ShowHelpAction = 2,
  PopulationAction = 4,
  OptimizeAction = 8,
  FunctionsAction = 16,
  HardwareAction = 64,
  MetricsAction = 128,
  BoostingAction = 256,
  FeaturesAction = 512,
  DummyValuesAction = 1024,
  ImportDataAction = 2048,
  NewProjectAction = 4096,
  OpenProjectAction = 8192,
  SaveProjectAction = 16384,
  StartAction = 32768,
  StopAction = 65536,
  ExportModelAction = 131072,  // the "Model" view's "Export Model..." (its folder dialog)
};

}  // namespace tessavar
