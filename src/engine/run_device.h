#pragma once
// The compute device of a run, as configureRunDevice (run_control.h) set the choice: the
// processor backend, a CUDA device, or automatic (the project's GPU where a driver and that
// device exist, else the processor).
#include "gpu/device_selection.h"

namespace tessavar {

// Made by the engine thread at the start of every run. Throws quorvexexception when a CUDA
// device was demanded and the project's GPU does not exist.
DeviceChoice chooseRunDevice(int gpuIndex);

}  // namespace tessavar
