#pragma once
#include "gpu/device_api.h"

namespace tessavar {

// The three entry points of a loaded module, in this order, and the device they run on.
// Owns nothing: the module and context are released by the run (unload, then destroy).
struct KernelSet {
  DeviceFunction quorvexerror = nullptr;     // CCudaError: mean error per individual
  DeviceFunction quorvexdelta = nullptr;     // CCudaDelta: per-row outputs and residuals
  DeviceFunction quorvexoptimize = nullptr;  // CCudaOptimizer: error per learning-rate step
  IDeviceApi* device = nullptr;
};

}  // namespace tessavar
