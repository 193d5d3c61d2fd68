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

namespace {

// A GPU needs both the driver and the run-time compiler; without either the run would only
// stop at its first compilation, so the processor serves it instead.
bool gpuUsable(int gpuIndex) {
  CudaDriver& driver = CudaDriver::instance();
  return driver.available() && Nvrtc::instance().available() && gpuIndex >= 0 &&
         gpuIndex < driver.deviceCount();
}

}  // namespace

std::string chooseDeviceName(int gpuIndex) {
  if (!gpuUsable(gpuIndex)) return ProcessorDevice::describeFor(processorThreads());
  const auto names = CudaDriver::instance().deviceNames();
  const auto i = static_cast<std::size_t>(gpuIndex);
  return i < names.size() ? names[i] : CudaDriverDevice().describe();
}

DeviceChoice chooseDevice(int gpuIndex) {
  DeviceChoice choice;
  if (gpuUsable(gpuIndex)) {
    choice.device = std::make_unique<CudaDriverDevice>();
    choice.isProcessor = false;
  } else {
    choice.device = std::make_unique<ProcessorDevice>(processorThreads());
  }
  choice.logLine = "Device: " + chooseDeviceName(gpuIndex);
  return choice;
}

}  // namespace tessavar
