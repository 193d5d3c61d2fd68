#pragma once
// Which device a run scores on: the CUDA device `gpuIndex` where a driver and that device
// exist, otherwise the processor backend with the configured number of threads.
//
// The thread count is a process-wide setting (the command line's --threads); 0 means all
// hardware threads. It is read when a device is chosen, so it applies from the next run on.
#include <memory>
#include <string>

#include "gpu/device_api.h"

namespace tessavar {

// Processor threads for runs: n > 0 exactly n, otherwise all hardware threads.
void setProcessorThreads(int n);
int processorThreads();  // the setting as given (0 = all)

struct DeviceChoice {
  std::unique_ptr<IDeviceApi> device;
  bool isProcessor = true;
  // The run's one log line about it, e.g. "Device: Processor (2 threads)".
  std::string logLine;
};

DeviceChoice chooseDevice(int gpuIndex);

// The name chooseDevice(gpuIndex) gives its device in the log line, without making the device.
std::string chooseDeviceName(int gpuIndex);

}  // namespace tessavar
