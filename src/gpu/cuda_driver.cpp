/*
 * Loads the CUDA driver library at run time with dlopen and binds its entry points by name, so no
 * CUDA headers are needed to build. CudaDriver is a process-wide singleton holding the bound
 * function table and a message that explains why no GPU is usable; cuInit runs at most once, on
 * first use. CudaDriverDevice forwards each operation to that table. It returns kDriverMissing
 * when the table is unavailable and the driver's own status code otherwise. describe gives a
 * generic name until setDevice succeeds.
 */
#include "gpu/cuda_driver.h"

#include <dlfcn.h>

#include <type_traits>

namespace tessavar {
namespace {

// The driver's own signatures, declared here so the build needs no CUDA headers.
using CuResult = int;
using CuDevice = int;
using CuDevicePtr = unsigned long long;
using InitFn = CuResult (*)(unsigned);
using DeviceGetFn = CuResult (*)(CuDevice*, int);
using DeviceGetCountFn = CuResult (*)(int*);
using DeviceGetNameFn = CuResult (*)(char*, int, CuDevice);
using CtxCreateFn = CuResult (*)(void**, unsigned, CuDevice);
using CtxCreateParamsFn = CuResult (*)(void**, void*, unsigned, CuDevice);
using CtxDestroyFn = CuResult (*)(void*);
using ModuleLoadDataExFn = CuResult (*)(void**, const void*, unsigned, int*, void**);
using ModuleGetFunctionFn = CuResult (*)(void**, void*, const char*);
using ModuleUnloadFn = CuResult (*)(void*);
using MemAllocFn = CuResult (*)(CuDevicePtr*, std::size_t);
using MemcpyHtoDFn = CuResult (*)(CuDevicePtr, const void*, std::size_t);
using MemcpyDtoHFn = CuResult (*)(void*, CuDevicePtr, std::size_t);
using MemFreeFn = CuResult (*)(CuDevicePtr);
using LaunchKernelFn = CuResult (*)(void*, unsigned, unsigned, unsigned, unsigned, unsigned,
                                    unsigned, unsigned, void*, void**, void**);
using CtxSynchronizeFn = CuResult (*)();
using GetErrorStringFn = CuResult (*)(CuResult, const char**);

}  // namespace

// Allocated only when every required symbol resolves; otherwise it is deleted in the constructor.
struct CudaDriver::Entries {
  InitFn init;
  DeviceGetFn deviceGet;
  DeviceGetCountFn deviceGetCount;
  DeviceGetNameFn deviceGetName;
  CtxCreateFn ctxCreate;                 // cuCtxCreate_v2
  CtxCreateParamsFn ctxCreateWithParams;  // cuCtxCreate_v4, when _v2 is gone
  CtxDestroyFn ctxDestroy;
  ModuleLoadDataExFn moduleLoadDataEx;
  ModuleGetFunctionFn moduleGetFunction;
  ModuleUnloadFn moduleUnload;
  MemAllocFn memAlloc;
  MemcpyHtoDFn memcpyHtoD;
  MemcpyDtoHFn memcpyDtoH;
  MemFreeFn memFree;
  LaunchKernelFn launchKernel;
  CtxSynchronizeFn ctxSynchronize;
  GetErrorStringFn getErrorString;
};

CudaDriver& CudaDriver::instance() {
  // A function-local static: the library is opened on the first call, initialisation is
  // thread-safe, and the destructor runs at exit.
  static CudaDriver driver;
  return driver;
}

CudaDriver::CudaDriver() {
  void* handle = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    loadMessage_ = "CUDA driver not found (libcuda.so.1): no GPU can be used";
    return;
  }
  auto* e = new Entries{};
  auto bind = [&](auto& slot, const char* name) {
    // Casts dlsym's void* to the slot's own function-pointer type and reports whether the symbol
    // was found.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
    return slot != nullptr;
  };
  // Both context-creation variants are bound before the && chain, so a missing one cannot cut it
  // short; either one suffices.
  bind(e->ctxCreate, "cuCtxCreate_v2");
  bind(e->ctxCreateWithParams, "cuCtxCreate_v4");
  // The chain stops at the first missing symbol and leaves later slots null. The whole table is
  // then discarded.
  const bool complete =
      bind(e->init, "cuInit") && bind(e->deviceGet, "cuDeviceGet") &&
      bind(e->deviceGetCount, "cuDeviceGetCount") && bind(e->deviceGetName, "cuDeviceGetName") &&
      (e->ctxCreate || e->ctxCreateWithParams) && bind(e->ctxDestroy, "cuCtxDestroy_v2") &&
      bind(e->moduleLoadDataEx, "cuModuleLoadDataEx") &&
      bind(e->moduleGetFunction, "cuModuleGetFunction") &&
      bind(e->moduleUnload, "cuModuleUnload") && bind(e->memAlloc, "cuMemAlloc_v2") &&
      bind(e->memcpyHtoD, "cuMemcpyHtoD_v2") && bind(e->memcpyDtoH, "cuMemcpyDtoH_v2") &&
      bind(e->memFree, "cuMemFree_v2") && bind(e->launchKernel, "cuLaunchKernel") &&
      bind(e->ctxSynchronize, "cuCtxSynchronize") && bind(e->getErrorString, "cuGetErrorString");
  if (!complete) {
    loadMessage_ = "CUDA driver libcuda.so.1 lacks an entry point: no GPU can be used";
    delete e;
    dlclose(handle);
    return;
  }
  entries_ = e;  // the library stays loaded until the process ends
}

// Deletes only the table; the library handle is never closed.
CudaDriver::~CudaDriver() { delete entries_; }

DeviceResult CudaDriver::initialise() {
  if (!available()) return kDriverMissing;
  // call_once runs cuInit once even under concurrent first calls. Later calls return the cached
  // status, so a failed init is never retried.
  std::call_once(initOnce_, [this] { initStatus_ = entries_->init(0); });
  return initStatus_;
}

int CudaDriver::deviceCount() {
  int count = 0;
  // A failure in either init or the count query reports zero devices.
  if (initialise() != 0 || entries_->deviceGetCount(&count) != 0) return 0;
  return count;
}

std::vector<std::string> CudaDriver::deviceNames() {
  std::vector<std::string> names;
  const int count = deviceCount();
  for (int i = 0; i < count; ++i) {
    CuDevice device = 0;
    char name[256] = {};
    // Passing one less than the buffer size keeps the zeroed last byte as a terminator. A device
    // whose query fails is listed as 'CUDA device i'.
    if (entries_->deviceGet(&device, i) == 0 &&
        entries_->deviceGetName(name, static_cast<int>(sizeof name) - 1, device) == 0)
      names.emplace_back(name);
    else
      names.emplace_back("CUDA device " + std::to_string(i));
  }
  return names;
}

std::string CudaDriver::errorString(DeviceResult status) const {
  // Without a table, the load message is the only explanation available.
  if (status == kDriverMissing || !available()) return loadMessage_;
  const char* text = nullptr;
  if (entries_->getErrorString(status, &text) != 0 || text == nullptr)
    return "CUDA error " + std::to_string(status);
  return text;
}

// ---- CudaDriverDevice --------------------------------------------------------------------------

std::string CudaDriverDevice::describe() const {
  if (ordinal_ < 0) return "CUDA device";
  // Queries every device name on each call. An ordinal beyond the list falls back to the numbered
  // name.
  const auto names = CudaDriver::instance().deviceNames();
  const auto i = static_cast<std::size_t>(ordinal_);
  return i < names.size() ? names[i] : "CUDA device " + std::to_string(ordinal_);
}

DeviceResult CudaDriverDevice::setDevice(int ordinal) {
  CudaDriver& driver = CudaDriver::instance();
  // A non-zero status is returned as is. ordinal_ changes only once the driver accepts the
  // ordinal, so a failed call keeps the previous device.
  if (const DeviceResult status = driver.initialise()) return status;
  CuDevice device = 0;
  if (const DeviceResult status = driver.entries().deviceGet(&device, ordinal)) return status;
  ordinal_ = ordinal;
  return 0;
}

std::string CudaDriverDevice::errorString(DeviceResult status) const {
  return CudaDriver::instance().errorString(status);
}

DeviceResult CudaDriverDevice::deviceGet(int* device, int ordinal) {
  CudaDriver& driver = CudaDriver::instance();
  if (!driver.available()) return kDriverMissing;
  return driver.entries().deviceGet(device, ordinal);
}

DeviceResult CudaDriverDevice::ctxCreate(DeviceContext* context, unsigned flags, int device) {
  CudaDriver& driver = CudaDriver::instance();
  if (!driver.available()) return kDriverMissing;
  const auto& e = driver.entries();
  // Prefers cuCtxCreate_v2; otherwise it calls cuCtxCreate_v4 with null creation parameters.
  if (e.ctxCreate) return e.ctxCreate(context, flags, device);
  return e.ctxCreateWithParams(context, nullptr, flags, device);
}

DeviceResult CudaDriverDevice::ctxDestroy(DeviceContext context) {
  CudaDriver& driver = CudaDriver::instance();
  if (!driver.available()) return kDriverMissing;
  return driver.entries().ctxDestroy(context);
}

DeviceResult CudaDriverDevice::moduleLoadData(DeviceModule* module, const char* image) {
  CudaDriver& driver = CudaDriver::instance();
  if (!driver.available()) return kDriverMissing;
  // Loads the image with no options: a count of zero and null option arrays.
  return driver.entries().moduleLoadDataEx(module, image, 0, nullptr, nullptr);
}

DeviceResult CudaDriverDevice::moduleGetFunction(DeviceFunction* function, DeviceModule module,
                                                 const char* name) {
  CudaDriver& driver = CudaDriver::instance();
  if (!driver.available()) return kDriverMissing;
  return driver.entries().moduleGetFunction(function, module, name);
}

DeviceResult CudaDriverDevice::moduleUnload(DeviceModule module) {
  CudaDriver& driver = CudaDriver::instance();
  if (!driver.available()) return kDriverMissing;
  return driver.entries().moduleUnload(module);
}

DeviceResult CudaDriverDevice::memAlloc(DevicePtr* pointer, std::size_t bytes) {
  CudaDriver& driver = CudaDriver::instance();
  if (!driver.available()) return kDriverMissing;
  CuDevicePtr p = 0;
  const DeviceResult status = driver.entries().memAlloc(&p, bytes);
  // *pointer is written only on success, so a failure leaves the caller's value untouched.
  if (status == 0) *pointer = p;
  return status;
}

DeviceResult CudaDriverDevice::memcpyHtoD(DevicePtr destination, const void* source,
                                          std::size_t bytes) {
  CudaDriver& driver = CudaDriver::instance();
  if (!driver.available()) return kDriverMissing;
  return driver.entries().memcpyHtoD(destination, source, bytes);
}

DeviceResult CudaDriverDevice::memcpyDtoH(void* destination, DevicePtr source, std::size_t bytes) {
  CudaDriver& driver = CudaDriver::instance();
  if (!driver.available()) return kDriverMissing;
  return driver.entries().memcpyDtoH(destination, source, bytes);
}

DeviceResult CudaDriverDevice::memFree(DevicePtr pointer) {
  CudaDriver& driver = CudaDriver::instance();
  if (!driver.available()) return kDriverMissing;
  return driver.entries().memFree(pointer);
}

DeviceResult CudaDriverDevice::launchKernel(DeviceFunction function, unsigned gx, unsigned gy,
                                            unsigned gz, unsigned bx, unsigned by, unsigned bz,
                                            unsigned sharedBytes, void* stream, void** params,
                                            void** extra) {
  CudaDriver& driver = CudaDriver::instance();
  if (!driver.available()) return kDriverMissing;
  // Arguments pass through unchanged: grid x, y and z, block x, y and z, shared bytes, stream,
  // kernel parameters and extra.
  return driver.entries().launchKernel(function, gx, gy, gz, bx, by, bz, sharedBytes, stream,
                                       params, extra);
}

DeviceResult CudaDriverDevice::ctxSynchronize() {
  CudaDriver& driver = CudaDriver::instance();
  if (!driver.available()) return kDriverMissing;
  return driver.entries().ctxSynchronize();
}

}  // namespace tessavar
