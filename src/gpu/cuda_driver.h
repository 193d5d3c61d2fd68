#pragma once
// The CUDA driver API, loaded with dlopen (libcuda.so.1) on first use, and CudaDriverDevice,
// the IDeviceApi over it. Without a driver the program still starts: available() is false,
// loadMessage() says why in one line, and the device calls fail with that text.
#include <mutex>
#include <string>
#include <vector>

#include "gpu/device_api.h"

namespace tessavar {

class CudaDriver {
 public:
  // The process-wide instance; libcuda is looked for once, on first use.
  static CudaDriver& instance();

  bool available() const { return entries_ != nullptr; }
  const std::string& loadMessage() const { return loadMessage_; }
  // cuInit(0) once; 0 or the driver's status. Also fails when the driver is missing.
  DeviceResult initialise();
  // Number of devices, 0 when the driver is missing or cuInit fails.
  int deviceCount();
  // Names of the devices, in ordinal order.
  std::vector<std::string> deviceNames();
  // The driver's text for a status (cuGetErrorString).
  std::string errorString(DeviceResult status) const;

  struct Entries;
  const Entries& entries() const { return *entries_; }

  CudaDriver(const CudaDriver&) = delete;
  CudaDriver& operator=(const CudaDriver&) = delete;

 private:
  CudaDriver();
  ~CudaDriver();
  Entries* entries_ = nullptr;
  std::string loadMessage_;
  std::once_flag initOnce_;     // cuInit runs once, whichever thread asks first
  DeviceResult initStatus_ = 0;  // written inside initOnce_ only
};

// The status the device calls return when the driver is missing; its text is loadMessage().
inline constexpr DeviceResult kDriverMissing = -1;

// IDeviceApi on the CUDA driver. setDevice plays cudaSetDevice's part: cuInit, then a check that
// the ordinal names a device. The context the run creates stays current on its worker thread.
class CudaDriverDevice final : public IDeviceApi {
 public:
  std::string describe() const override;
  bool loadsSource() const override { return false; }
  DeviceResult setDevice(int ordinal) override;
  std::string errorString(DeviceResult status) const override;
  DeviceResult deviceGet(int* device, int ordinal) override;
  DeviceResult ctxCreate(DeviceContext* context, unsigned flags, int device) override;
  DeviceResult ctxDestroy(DeviceContext context) override;
  DeviceResult moduleLoadData(DeviceModule* module, const char* image) override;
  DeviceResult moduleGetFunction(DeviceFunction* function, DeviceModule module,
                                 const char* name) override;
  DeviceResult moduleUnload(DeviceModule module) override;
  DeviceResult memAlloc(DevicePtr* pointer, std::size_t bytes) override;
  DeviceResult memcpyHtoD(DevicePtr destination, const void* source, std::size_t bytes) override;
  DeviceResult memcpyDtoH(void* destination, DevicePtr source, std::size_t bytes) override;
  DeviceResult memFree(DevicePtr pointer) override;
  DeviceResult launchKernel(DeviceFunction function, unsigned gx, unsigned gy, unsigned gz,
                            unsigned bx, unsigned by, unsigned bz, unsigned sharedBytes,
                            void* stream, void** params, void** extra) override;
  DeviceResult ctxSynchronize() override;

 private:
  int ordinal_ = -1;  // set by a successful setDevice
};

}  // namespace tessavar
