/*
 * Keeps the run's device choice in two file-level values: an atomic mode written by
 * configureRunDevice and a factory for tests, guarded by a mutex. runDeviceName and
 * chooseRunDevice both look at the factory first and then at the mode. The processor mode builds a
 * ProcessorDevice with the configured thread count, while the CUDA and automatic modes go through
 * the shared chooseDevice/chooseDeviceName selection. CUDA mode turns a processor fallback into an
 * error. configureRunDevice checks its input before storing anything, so a refused choice leaves
 * the earlier mode and thread count in place.
 */
#include "engine/run_device.h"

#include <atomic>
#include <mutex>

#include "engine/run_control.h"
#include "gpu/cuda_driver.h"
#include "gpu/processor_device.h"
#include "project/quorvex_exception.h"

namespace tessavar {

namespace {

enum class DeviceMode { Auto, Processor, Cuda };
std::atomic<DeviceMode> deviceMode{DeviceMode::Auto};

std::mutex factoryLock;  // guards deviceFactory
std::function<std::unique_ptr<IDeviceApi>()> deviceFactory;

}  // namespace

std::string configureRunDevice(const std::string& device, int threads) {
  // Zero passes this check and means all processor threads.
  if (threads < 0) return "the thread count must be positive";
  DeviceMode mode;
  if (device == "auto" || device.empty()) {
    mode = DeviceMode::Auto;
  } else if (device == "cpu") {
    mode = DeviceMode::Processor;
  } else if (device == "cuda") {
    // Only an explicit "cuda" asks the driver here; "auto" defers the question to each run's
    // chooseDevice.
    CudaDriver& driver = CudaDriver::instance();
    if (!driver.available()) return "no CUDA device: " + driver.loadMessage();
    if (driver.deviceCount() <= 0) return "no CUDA device found";
    mode = DeviceMode::Cuda;
  } else {
    return "unknown device '" + device + "' (auto, cpu or cuda)";
  }
  // Reached only after every check passed, so the mode and thread count change together.
  deviceMode = mode;
  setProcessorThreads(threads);
  return {};
}

void setRunDeviceFactory(std::function<std::unique_ptr<IDeviceApi>()> factory) {
  std::lock_guard guard(factoryLock);
  deviceFactory = std::move(factory);
}

std::string runDeviceName(int gpuIndex) {
  {
    std::lock_guard guard(factoryLock);
    // The lock stays held while the factory makes a whole device only to read its description.
    if (deviceFactory) return deviceFactory()->describe();
  }
  if (deviceMode.load() == DeviceMode::Processor)
    return ProcessorDevice::describeFor(processorThreads());
  return chooseDeviceName(gpuIndex);  // a demanded GPU that is missing fails at Start instead
}

DeviceChoice chooseRunDevice(int gpuIndex) {
  {
    std::lock_guard guard(factoryLock);
    if (deviceFactory) {
      DeviceChoice choice;
      choice.device = deviceFactory();
      choice.logLine = "Device: " + choice.device->describe();
      return choice;
    }
  }
  switch (deviceMode.load()) {
    case DeviceMode::Processor: {
      DeviceChoice choice;
      choice.device = std::make_unique<ProcessorDevice>(processorThreads());
      choice.logLine = "Device: " + choice.device->describe();
      return choice;
    }
    case DeviceMode::Cuda: {
      DeviceChoice choice = chooseDevice(gpuIndex);
      // Unlike Auto, a demanded CUDA device may not silently become the processor, so the fallback
      // throws.
      if (choice.isProcessor)
        throw quorvexexception("No CUDA device " + std::to_string(gpuIndex));
      return choice;
    }
    case DeviceMode::Auto:
      break;
  }
  return chooseDevice(gpuIndex);
}

}  // namespace tessavar
