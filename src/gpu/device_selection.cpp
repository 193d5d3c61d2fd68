#include "gpu/device_selection.h"

#include <atomic>

#include "gpu/cuda_driver.h"
#include "gpu/nvrtc.h"
#include "gpu/processor_device.h"

namespace tessavar {

namespace {
std::atomic<int> threadSetting{0};
}

void setProcessorThreads(int n) { threadSetting.store(n > 0 ? n : 0); }
int processorThreads() { return threadSetting.load(); }

DeviceChoice chooseDevice(int gpuIndex) {
  DeviceChoice choice;
  CudaDriver& driver = CudaDriver::instance();
  // A GPU needs both the driver and the run-time compiler; without either the run would only
  // stop at its first compilation, so the processor serves it instead.
  const bool compilerReady = Nvrtc::instance().available();
  if (driver.available() && compilerReady && gpuIndex >= 0 && gpuIndex < driver.deviceCount()) {
    choice.device = std::make_unique<CudaDriverDevice>();
    choice.isProcessor = false;
    const auto names = driver.deviceNames();
    const auto i = static_cast<std::size_t>(gpuIndex);
    choice.logLine = "Device: " + (i < names.size() ? names[i] : choice.device->describe());
  } else {
    choice.device = std::make_unique<ProcessorDevice>(processorThreads());
    choice.logLine = "Device: " + choice.device->describe();
  }
  return choice;
}

}  // namespace tessavar
