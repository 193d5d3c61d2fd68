#pragma once
// The processor backend: the device calls on host memory. Memory is aligned host buffers, copies
// are memcpy, the "module image" is the complete kernel source (loadsSource), which moduleLoadData
// turns into an executable program, and a launch runs the named kernel on the processor threads
// and returns when it has finished (so ctxSynchronize has nothing left to wait for).
//
// Thread rules: like a device context, one thread drives it at a time (the run's worker);
// buffers and modules are guarded by `lock_` anyway, so a misuse cannot corrupt them. The
// kernels themselves run on the device's own task arena with `threads` workers.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <tbb/task_arena.h>

#include "gpu/background_priority.h"
#include "gpu/device_api.h"

namespace tessavar {

namespace processor {
struct ModuleLayout;
}

class ProcessorDevice final : public IDeviceApi {
 public:
  // Status codes of this backend (the CUDA driver's numbers for the same conditions).
  static constexpr DeviceResult kInvalidValue = 1;
  static constexpr DeviceResult kOutOfMemory = 2;
  static constexpr DeviceResult kInvalidImage = 200;
  static constexpr DeviceResult kInvalidHandle = 400;
  static constexpr DeviceResult kNotFound = 500;
  static constexpr DeviceResult kLaunchFailed = 719;

  // threads <= 0: all hardware threads; never more than the hardware runs at once.
  explicit ProcessorDevice(int threads = 0);
  ~ProcessorDevice() override;
  ProcessorDevice(const ProcessorDevice&) = delete;
  ProcessorDevice& operator=(const ProcessorDevice&) = delete;

  int threads() const { return threads_; }
  // The name of a device made with `threads`, as describe() gives it: "Processor (N threads)".
  static std::string describeFor(int threads);
  // Why the last moduleLoadData failed ("" after a success).
  std::string lastLoadError() const;

  std::string describe() const override;
  bool loadsSource() const override { return true; }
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
  DeviceResult ctxSynchronize() override { return 0; }

 private:
  struct Buffer;
  struct Module;
  struct Entry;

  // Host address and size of the buffer that `pointer` lies in, if any.
  bool find(DevicePtr pointer, std::size_t bytes, unsigned char** host, std::size_t* available);

  int threads_;
  std::unique_ptr<tbb::task_arena> arena_;
  // Its workers yield to the window; only watched while the window asks for it.
  std::unique_ptr<BackgroundWorkers> background_;
  mutable std::mutex lock_;  // guards buffers_, modules_, lastLoadError_
  std::map<DevicePtr, std::unique_ptr<Buffer>> buffers_;
  std::map<DeviceModule, std::unique_ptr<Module>> modules_;
  std::string lastLoadError_;
  int contexts_ = 0;
};

}  // namespace tessavar
