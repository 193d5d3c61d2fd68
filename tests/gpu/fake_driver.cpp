/*
 * Imitates the device driver in memory for the GPU tests. Each entry point first passes through
 * enter, which logs a readable line such as "memAlloc 12", counts the call per kind and returns an
 * injected status when one matches. Contexts, modules and functions are records whose addresses
 * serve as handles, marked dead rather than removed; allocations are real host byte blocks keyed
 * by address, so copies move real data and a launch handler can use kernel arguments. A module
 * needs a live context, a function a live module defining its name.
 */
#include "fake_driver.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tessavar {

// Names the log lines, callNames entries and test names; an enum value outside the listed cases
// gives "?".
const char* fakeCallName(FakeCall call) {
  switch (call) {
    case FakeCall::SetDevice: return "setDevice";
    case FakeCall::DeviceGet: return "deviceGet";
    case FakeCall::CtxCreate: return "ctxCreate";
    case FakeCall::CtxDestroy: return "ctxDestroy";
    case FakeCall::ModuleLoadData: return "moduleLoadData";
    case FakeCall::ModuleGetFunction: return "moduleGetFunction";
    case FakeCall::ModuleUnload: return "moduleUnload";
    case FakeCall::MemAlloc: return "memAlloc";
    case FakeCall::MemcpyHtoD: return "memcpyHtoD";
    case FakeCall::MemcpyDtoH: return "memcpyDtoH";
    case FakeCall::MemFree: return "memFree";
    case FakeCall::LaunchKernel: return "launchKernel";
    case FakeCall::CtxSynchronize: return "ctxSynchronize";
  }
  return "?";
}

// loadsSource picks how imageDefines searches images; deviceCount bounds the valid ordinals to [0,
// deviceCount). The table holds the texts errorString returns for the fake status codes.
FakeDriver::FakeDriver(bool loadsSource, int deviceCount)
    : loadsSource_(loadsSource), deviceCount_(deviceCount) {
  errorTexts_ = {
      {kFakeInvalidValue, "invalid argument"},
      {kFakeInvalidDevice, "invalid device ordinal"},
      {kFakeInvalidImage, "device kernel image is invalid"},
      {kFakeInvalidContext, "invalid device context"},
      {kFakeInvalidHandle, "invalid resource handle"},
      {kFakeNotFound, "named symbol not found"},
      {kFakeInjected, "injected failure"},
  };
}

FakeDriver::~FakeDriver() = default;

// Injections accumulate and are checked in insertion order, the first match winning; nth 0 fails
// every call of the kind, otherwise only the nth as counted by enter, from 1.
void FakeDriver::failCall(FakeCall call, int nth, DeviceResult status) {
  injections_.push_back({call, nth, status});
}

void FakeDriver::setErrorText(DeviceResult status, std::string text) {
  errorTexts_[status] = std::move(text);
}

// Drops the detail after the first space: "memAlloc 12" becomes "memAlloc"; a line without a space
// is kept whole, since find gives npos and substr then takes everything.
std::vector<std::string> FakeDriver::callNames() const {
  std::vector<std::string> names;
  names.reserve(calls_.size());
  for (const auto& call : calls_) names.push_back(call.substr(0, call.find(' ')));
  return names;
}

int FakeDriver::count(FakeCall call) const {
  const auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

std::size_t FakeDriver::liveContexts() const {
  return static_cast<std::size_t>(
      std::count_if(contexts_.begin(), contexts_.end(), [](const Context& c) { return c.alive; }));
}

std::size_t FakeDriver::liveModules() const {
  return static_cast<std::size_t>(
      std::count_if(modules_.begin(), modules_.end(), [](const Module& m) { return m.alive; }));
}

// Only a block's start address is found; a pointer into its middle, or one never allocated, gives
// 0. A 0-byte request reports 1, the size memAlloc really made.
std::size_t FakeDriver::allocationSize(DevicePtr pointer) const {
  const auto it = allocations_.find(pointer);
  return it == allocations_.end() ? 0 : it->second.size();
}

// The call is logged and counted before the injections are checked, so a failing call still
// appears in calls() and the count it is matched on starts at 1.
DeviceResult FakeDriver::enter(FakeCall call, const std::string& detail) {
  calls_.push_back(detail.empty() ? std::string(fakeCallName(call))
                                  : std::string(fakeCallName(call)) + " " + detail);
  const int n = ++counts_[call];
  for (const auto& injection : injections_)
    if (injection.call == call && (injection.nth == 0 || injection.nth == n))
      return injection.status;
  return 0;
}

// upper_bound finds the first block starting after pointer, so only the block before it can hold
// the range: a 16-byte block at 1000 accepts 1008 with 8 bytes, since 1016 <= 1016, but not with
// 9. A pointer below every block finds begin and fails.
bool FakeDriver::insideAllocation(DevicePtr pointer, std::size_t bytes) const {
  auto it = allocations_.upper_bound(pointer);
  if (it == allocations_.begin()) return false;
  --it;
  return pointer >= it->first && pointer + bytes <= it->first + it->second.size();
}

// A match must not touch other identifier characters on either side, so quorvexerror is not found
// inside quorvexerror2. Compiled images need ".entry name"; source images need the name, optional
// white space and '('. A rejected match resumes the search one character later.
bool FakeDriver::imageDefines(const std::string& image, const std::string& name) const {
  auto identifierChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  const std::string key = loadsSource_ ? name : ".entry " + name;
  for (std::size_t pos = image.find(key); pos != std::string::npos;
       pos = image.find(key, pos + 1)) {
    if (pos > 0 && identifierChar(image[pos - 1])) continue;
    std::size_t end = pos + key.size();
    if (end < image.size() && identifierChar(image[end])) continue;
    if (!loadsSource_) return true;
    // Source image: the name must be followed by its parameter list.
    while (end < image.size() && std::isspace(static_cast<unsigned char>(image[end]))) ++end;
    if (end < image.size() && image[end] == '(') return true;
  }
  return false;
}

// As in every entry point here, an injected status is returned before the call's own checks, so an
// injected failure changes no state.
DeviceResult FakeDriver::setDevice(int ordinal) {
  if (const DeviceResult r = enter(FakeCall::SetDevice, std::to_string(ordinal))) return r;
  return ordinal >= 0 && ordinal < deviceCount_ ? 0 : kFakeInvalidDevice;
}

// Codes without a text give "unknown error N".
std::string FakeDriver::errorString(DeviceResult status) const {
  const auto it = errorTexts_.find(status);
  return it != errorTexts_.end() ? it->second : "unknown error " + std::to_string(status);
}

DeviceResult FakeDriver::deviceGet(int* device, int ordinal) {
  if (const DeviceResult r = enter(FakeCall::DeviceGet, std::to_string(ordinal))) return r;
  if (ordinal < 0 || ordinal >= deviceCount_) return kFakeInvalidDevice;
  *device = ordinal;
  return 0;
}

// flags are ignored; a context is only recorded for a valid device ordinal.
DeviceResult FakeDriver::ctxCreate(DeviceContext* context, unsigned flags, int device) {
  (void)flags;
  if (const DeviceResult r = enter(FakeCall::CtxCreate)) return r;
  if (device < 0 || device >= deviceCount_) return kFakeInvalidDevice;
  contexts_.emplace_back();
  *context = &contexts_.back();
  return 0;
}

// Destroyed contexts stay in the list, marked dead, so destroying one twice, or an unknown handle,
// gives the invalid-context status.
DeviceResult FakeDriver::ctxDestroy(DeviceContext context) {
  if (const DeviceResult r = enter(FakeCall::CtxDestroy)) return r;
  for (auto& c : contexts_)
    if (&c == context && c.alive) {
      c.alive = false;
      return 0;
    }
  return kFakeInvalidContext;
}

// Loading needs some live context, not a particular one, and a non-null image, which is kept so
// moduleGetFunction can search it.
DeviceResult FakeDriver::moduleLoadData(DeviceModule* module, const char* image) {
  if (const DeviceResult r = enter(FakeCall::ModuleLoadData)) return r;
  if (image == nullptr || liveContexts() == 0) return kFakeInvalidContext;
  lastImage_ = image;
  modules_.push_back({lastImage_, true});
  *module = &modules_.back();
  return 0;
}

// An unknown or unloaded module, or a null name, gives the invalid-handle status; a name the image
// does not define gives not-found. A null name is logged without detail.
DeviceResult FakeDriver::moduleGetFunction(DeviceFunction* function, DeviceModule module,
                                           const char* name) {
  if (const DeviceResult r = enter(FakeCall::ModuleGetFunction, name ? name : "")) return r;
  Module* found = nullptr;
  for (auto& m : modules_)
    if (&m == module && m.alive) found = &m;
  if (found == nullptr || name == nullptr) return kFakeInvalidHandle;
  if (!imageDefines(found->image, name)) return kFakeNotFound;
  functions_.push_back({found, name});
  *function = &functions_.back();
  return 0;
}

DeviceResult FakeDriver::moduleUnload(DeviceModule module) {
  if (const DeviceResult r = enter(FakeCall::ModuleUnload)) return r;
  for (auto& m : modules_)
    if (&m == module && m.alive) {
      m.alive = false;
      return 0;
    }
  return kFakeInvalidHandle;
}

// A 0-byte request still gets a 1-byte block so each allocation has its own non-null address to
// key the map; moving the vector into the map keeps its buffer, so the address stays valid. The
// bytes start non-zero.
DeviceResult FakeDriver::memAlloc(DevicePtr* pointer, std::size_t bytes) {
  if (const DeviceResult r = enter(FakeCall::MemAlloc, std::to_string(bytes))) return r;
  std::vector<unsigned char> block(std::max<std::size_t>(bytes, 1), 0xCD);
  const auto address = reinterpret_cast<DevicePtr>(block.data());
  allocations_.emplace(address, std::move(block));
  *pointer = address;
  return 0;
}

DeviceResult FakeDriver::memcpyHtoD(DevicePtr destination, const void* source, std::size_t bytes) {
  if (const DeviceResult r = enter(FakeCall::MemcpyHtoD, std::to_string(bytes))) return r;
  // The whole range must lie inside one live block; a zero-length copy needs no source but still a
  // destination inside a block.
  if (!insideAllocation(destination, bytes) || (bytes && source == nullptr)) return kFakeInvalidValue;
  if (bytes) std::memcpy(reinterpret_cast<void*>(destination), source, bytes);
  return 0;
}

DeviceResult FakeDriver::memcpyDtoH(void* destination, DevicePtr source, std::size_t bytes) {
  if (const DeviceResult r = enter(FakeCall::MemcpyDtoH, std::to_string(bytes))) return r;
  if (!insideAllocation(source, bytes) || (bytes && destination == nullptr)) return kFakeInvalidValue;
  if (bytes) std::memcpy(destination, reinterpret_cast<const void*>(source), bytes);
  return 0;
}

// Only a block's start address frees it, and only once; a second free of the same pointer fails.
DeviceResult FakeDriver::memFree(DevicePtr pointer) {
  if (const DeviceResult r = enter(FakeCall::MemFree)) return r;
  return allocations_.erase(pointer) == 1 ? 0 : kFakeInvalidValue;
}

// The function is looked up before enter so the log line names the kernel, grid and block sizes,
// as in "launchKernel quorvexerror 300x1x1 1024x1x1"; an unknown handle is logged as "?" and then
// fails. The handler's status becomes the launch result, and each launch is recorded with its
// number, counted from 1.
DeviceResult FakeDriver::launchKernel(DeviceFunction function, unsigned gx, unsigned gy,
                                      unsigned gz, unsigned bx, unsigned by, unsigned bz,
                                      unsigned sharedBytes, void* stream, void** params,
                                      void** extra) {
  (void)extra;
  const Function* f = nullptr;
  for (const auto& candidate : functions_)
    if (&candidate == function) f = &candidate;
  const std::string name = f ? f->name : "?";
  const std::string detail = name + " " + std::to_string(gx) + "x" + std::to_string(gy) + "x" +
                             std::to_string(gz) + " " + std::to_string(bx) + "x" +
                             std::to_string(by) + "x" + std::to_string(bz);
  if (const DeviceResult r = enter(FakeCall::LaunchKernel, detail)) return r;
  if (f == nullptr || !f->module->alive) return kFakeInvalidHandle;
  FakeLaunch launch{name, {gx, gy, gz}, {bx, by, bz}, sharedBytes, stream, params,
                    launchLog_.size() + 1};
  DeviceResult result = 0;
  if (launchHandler_) result = launchHandler_(*this, launch);
  launch.params = nullptr;  // the caller's array does not outlive the call
  launchLog_.push_back(launch);
  return result;
}

// Only logs and applies injections; no queued work exists to wait for.
DeviceResult FakeDriver::ctxSynchronize() { return enter(FakeCall::CtxSynchronize); }

}  // namespace tessavar
