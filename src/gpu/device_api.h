#pragma once
// The compute-device calls the compiler and the evaluators use, in the shape of the CUDA driver
// API. Three implementations: the CUDA driver loaded at run time, the processor backend (host
// memory; "launch" runs the named kernel's semantics on the processor threads), and, in the tests,
// a fake driver with failure injection per call.
//
// Every call returns 0 on success and a non-zero status on failure; callers turn a failure into
// quorvexexception with the message of their step.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessavar {

using DeviceResult = int;
using DevicePtr = std::uint64_t;
using DeviceContext = void*;
using DeviceModule = void*;
using DeviceFunction = void*;

class IDeviceApi {
 public:
  virtual ~IDeviceApi() = default;

  // One line for the run log, e.g. "processor (2 threads)" or the GPU's name.
  virtual std::string describe() const = 0;
  // True for the processor backend: the "module image" is the complete source text, not PTX,
  // so run-time compilation is skipped.
  virtual bool loadsSource() const = 0;

  // Device selection: cudaSetDevice's role, served by cuInit + cuDeviceGet on the driver.
  virtual DeviceResult setDevice(int ordinal) = 0;
  virtual std::string errorString(DeviceResult status) const = 0;
  virtual DeviceResult deviceGet(int* device, int ordinal) = 0;
  virtual DeviceResult ctxCreate(DeviceContext* context, unsigned flags, int device) = 0;
  virtual DeviceResult ctxDestroy(DeviceContext context) = 0;
  virtual DeviceResult moduleLoadData(DeviceModule* module, const char* image) = 0;
  virtual DeviceResult moduleGetFunction(DeviceFunction* function, DeviceModule module,
                                         const char* name) = 0;
  virtual DeviceResult moduleUnload(DeviceModule module) = 0;

  virtual DeviceResult memAlloc(DevicePtr* pointer, std::size_t bytes) = 0;
  virtual DeviceResult memcpyHtoD(DevicePtr destination, const void* source, std::size_t bytes) = 0;
  virtual DeviceResult memcpyDtoH(void* destination, DevicePtr source, std::size_t bytes) = 0;
  virtual DeviceResult memFree(DevicePtr pointer) = 0;
  // Grid gx x gy x gz of blocks bx x by x bz; params points at the kernel's arguments in order.
  virtual DeviceResult launchKernel(DeviceFunction function, unsigned gx, unsigned gy, unsigned gz,
                                    unsigned bx, unsigned by, unsigned bz, unsigned sharedBytes,
                                    void* stream, void** params, void** extra) = 0;
  virtual DeviceResult ctxSynchronize() = 0;
};

}  // namespace tessavar
