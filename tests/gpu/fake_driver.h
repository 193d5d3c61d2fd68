#pragma once
// A compute device over host memory for tests: implements IDeviceApi without a GPU, records
// every call, and fails chosen calls on request. Single-threaded, like the run's worker.
//
//   FakeDriver fake;                                   // PTX images, like the CUDA driver
//   fake.failCall(FakeCall::CtxCreate);                // the first cuCtxCreate fails
//   fake.failCall(FakeCall::ModuleGetFunction, 2);     // only the second lookup fails
//   fake.onLaunch([](FakeDriver&, const FakeLaunch& l) { ...; return 0; });
//
// Device pointers are the host addresses of the allocations, so a launch handler can read the
// kernel arguments with argumentPointer<float>(launch, i). moduleGetFunction finds only names
// that the loaded image defines: ".entry NAME" in PTX, or "NAME(" in a source image.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gpu/device_api.h"

namespace tessavar {

enum class FakeCall {
  SetDevice,
  DeviceGet,
  CtxCreate,
  CtxDestroy,
  ModuleLoadData,
  ModuleGetFunction,
  ModuleUnload,
  MemAlloc,
  MemcpyHtoD,
  MemcpyDtoH,
  MemFree,
  LaunchKernel,
  CtxSynchronize,
};

// The call's entry-point name as it appears in FakeDriver::calls() ("ctxCreate", ...).
const char* fakeCallName(FakeCall call);

// Status codes the fake returns, with the driver's numbers and texts.
inline constexpr DeviceResult kFakeInvalidValue = 1;       // "invalid argument"
inline constexpr DeviceResult kFakeInvalidImage = 200;     // "device kernel image is invalid"
inline constexpr DeviceResult kFakeInvalidContext = 201;   // "invalid device context"
inline constexpr DeviceResult kFakeInvalidDevice = 101;    // "invalid device ordinal"
inline constexpr DeviceResult kFakeInvalidHandle = 400;    // "invalid resource handle"
inline constexpr DeviceResult kFakeNotFound = 500;         // "named symbol not found"
inline constexpr DeviceResult kFakeInjected = 999;         // default status of an injected failure

struct FakeLaunch {
  std::string kernel;  // entry-point name
  unsigned grid[3];
  unsigned block[3];
  unsigned sharedBytes;
  void* stream;
  void** params;  // the caller's argument array, valid during the handler only
  std::size_t launchNumber;  // 1-based, over all launches of this fake
};

class FakeDriver : public IDeviceApi {
 public:
  using LaunchHandler = std::function<DeviceResult(FakeDriver&, const FakeLaunch&)>;

  // loadsSource: behave like the processor backend (module image = complete source text).
  explicit FakeDriver(bool loadsSource = false, int deviceCount = 1);
  ~FakeDriver() override;

  // --- failure injection ---------------------------------------------------------------------
  // The nth call (1-based) of `call` returns `status` and does nothing else; nth = 0 fails every
  // call. Several injections per entry point may be queued.
  void failCall(FakeCall call, int nth = 1, DeviceResult status = kFakeInjected);
  void setErrorText(DeviceResult status, std::string text);
  void onLaunch(LaunchHandler handler) { launchHandler_ = std::move(handler); }

  // --- inspection ----------------------------------------------------------------------------
  // One entry per call, entry name plus its key argument: "setDevice 0", "deviceGet 0",
  // "ctxCreate", "moduleLoadData", "moduleGetFunction quorvexerror", "memAlloc 64",
  // "memcpyHtoD 64", "launchKernel quorvexerror 100x1x1 1024x1x1", "ctxSynchronize", ...
  // Failed calls are recorded too.
  const std::vector<std::string>& calls() const { return calls_; }
  // Entry names only, in call order.
  std::vector<std::string> callNames() const;
  int count(FakeCall call) const;
  void clearCalls() { calls_.clear(); }

  std::size_t liveAllocations() const { return allocations_.size(); }
  std::size_t liveContexts() const;
  std::size_t liveModules() const;
  // Image of the most recently loaded module ("" before any load).
  const std::string& lastImage() const { return lastImage_; }
  // Bytes of a live allocation, or 0 when `pointer` is no allocation's start.
  std::size_t allocationSize(DevicePtr pointer) const;
  // Copy of a live allocation, reinterpreted as T (for checking uploads).
  template <typename T>
  std::vector<T> read(DevicePtr pointer) const {
    const std::size_t bytes = allocationSize(pointer);
    const T* p = reinterpret_cast<const T*>(pointer);
    return std::vector<T>(p, p + bytes / sizeof(T));
  }
  const std::vector<FakeLaunch>& launches() const { return launchLog_; }

  // --- IDeviceApi ----------------------------------------------------------------------------
  std::string describe() const override { return "fake device"; }
  bool loadsSource() const override { return loadsSource_; }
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
  struct Injection {
    FakeCall call;
    int nth;
    DeviceResult status;
  };
  struct Context {
    bool alive = true;
  };
  struct Module {
    std::string image;
    bool alive = true;
  };
  struct Function {
    Module* module;
    std::string name;
  };

  // Records the call and returns the injected status for it, or 0.
  DeviceResult enter(FakeCall call, const std::string& detail = {});
  bool insideAllocation(DevicePtr pointer, std::size_t bytes) const;
  bool imageDefines(const std::string& image, const std::string& name) const;

  bool loadsSource_;
  int deviceCount_;
  std::vector<std::string> calls_;
  std::map<FakeCall, int> counts_;
  std::vector<Injection> injections_;
  std::map<DeviceResult, std::string> errorTexts_;
  std::map<DevicePtr, std::vector<unsigned char>> allocations_;
  std::deque<Context> contexts_;  // deques: handles are stable addresses of the elements
  std::deque<Module> modules_;
  std::deque<Function> functions_;
  std::string lastImage_;
  LaunchHandler launchHandler_;
  std::vector<FakeLaunch> launchLog_;
};

// The i-th kernel argument of a launch as a host pointer (arguments are device pointers).
template <typename T>
T* argumentPointer(const FakeLaunch& launch, std::size_t i) {
  return reinterpret_cast<T*>(*static_cast<DevicePtr*>(launch.params[i]));
}

}  // namespace tessavar
