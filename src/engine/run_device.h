#pragma once
// The compute device of a run, as configureRunDevice (run_control.h) set the choice: the
// processor backend, a CUDA device, or automatic (the project's GPU where a driver and that
// device exist, else the processor).
#include <functional>
#include <memory>

#include "gpu/device_selection.h"

namespace tessavar {

// Made by the engine thread at the start of every run. Throws quorvexexception when a CUDA
// device was demanded and the project's GPU does not exist.
DeviceChoice chooseRunDevice(int gpuIndex);

// What the "Device: " line of a run with this GPU index would name, without making the device
// (the Hardware dialog shows it): the GPU's name, or "Processor (N threads)".
std::string runDeviceName(int gpuIndex);

// Tests: every following run uses a device made by `factory` (an empty function restores the
// normal choice).
void setRunDeviceFactory(std::function<std::unique_ptr<IDeviceApi>()> factory);

}  // namespace tessavar
