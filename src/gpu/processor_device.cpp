/*
 * Emulates the GPU driver calls on the host processor. memAlloc hands out 64-byte-aligned host
 * blocks whose addresses serve as device pointers, and it keeps them in an ordered map so that any
 * address inside a block can be resolved. moduleLoadData parses kernel source into a layout and
 * exposes up to three entry points as function handles. launchKernel turns its parameters back
 * into host memory and runs processor::runKernel on a TBB arena. One mutex guards both maps, the
 * context count and the last load error.
 */
#include "gpu/processor_device.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <thread>

#include "gpu/processor_engine.h"
#include "gpu/processor_module.h"

namespace tessavar {

struct ProcessorDevice::Buffer {
  // aligned_alloc memory is released with free, hence the deleter. size holds the requested byte
  // count rather than the rounded allocation, so bounds checks use what was asked for.
  std::unique_ptr<unsigned char, void (*)(void*)> bytes{nullptr, std::free};
  std::size_t size = 0;
};

// The address of an Entry is the function handle, and module leads back to the layout at launch
// time.
struct ProcessorDevice::Entry {
  Module* module;
  processor::KernelKind kind;
};

struct ProcessorDevice::Module {
  processor::ModuleLayout layout;
  Entry entries[3];
  bool defined[3] = {false, false, false};  // the source defines the entry point
};

namespace {
constexpr const char* kEntryNames[3] = {"quorvexerror", "quorvexdelta", "quorvexoptimize"};
}

namespace {
int hardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}
}  // namespace

// More threads than the processor runs at once would only wait for each other.
namespace {
// Zero or negative asks for every hardware thread. Example on a 16-thread machine: 4 gives 4, 64
// gives 16, and 0 gives 16.
int usableThreads(int threads) {
  return threads > 0 ? std::min(threads, hardwareThreads()) : hardwareThreads();
}
}  // namespace

ProcessorDevice::ProcessorDevice(int threads)
    : threads_(usableThreads(threads)),
      arena_(std::make_unique<tbb::task_arena>(threads_)) {
  // Background workers are created only when backgroundPriorityEnabled() is true, and they use the
  // same arena.
  if (backgroundPriorityEnabled()) background_ = std::make_unique<BackgroundWorkers>(*arena_);
}

ProcessorDevice::~ProcessorDevice() = default;

std::string ProcessorDevice::lastLoadError() const {
  std::lock_guard guard(lock_);
  return lastLoadError_;
}

std::string ProcessorDevice::describeFor(int threads) {
  const int n = usableThreads(threads);
  // Applies the same clamping as the constructor, so the text shows the thread count a device
  // would actually get.
  return "Processor (" + std::to_string(n) + (n == 1 ? " thread)" : " threads)");
}

std::string ProcessorDevice::describe() const { return describeFor(threads_); }

// The processor stands in for whichever GPU ordinal the settings name.
DeviceResult ProcessorDevice::setDevice(int ordinal) { return ordinal < 0 ? kInvalidValue : 0; }

std::string ProcessorDevice::errorString(DeviceResult status) const {
  switch (status) {
    case 0: return "no error";
    case kInvalidValue: return "invalid argument";
    case kOutOfMemory: return "out of memory";
    case kInvalidImage: return "kernel source not understood by the processor backend";
    case kInvalidHandle: return "invalid resource handle";
    case kNotFound: return "named symbol not found";
    case kLaunchFailed: return "unspecified launch failure";
    default: return "unknown error";
  }
}

DeviceResult ProcessorDevice::deviceGet(int* device, int ordinal) {
  if (device == nullptr || ordinal < 0) return kInvalidValue;
  *device = ordinal;
  return 0;
}

DeviceResult ProcessorDevice::ctxCreate(DeviceContext* context, unsigned, int) {
  if (context == nullptr) return kInvalidValue;
  std::lock_guard guard(lock_);
  // The context handle is the device itself. The count lets ctxDestroy reject a destroy that has
  // no matching create.
  ++contexts_;
  *context = this;
  return 0;
}

DeviceResult ProcessorDevice::ctxDestroy(DeviceContext context) {
  std::lock_guard guard(lock_);
  if (context != this || contexts_ == 0) return kInvalidHandle;
  --contexts_;
  return 0;
}

DeviceResult ProcessorDevice::moduleLoadData(DeviceModule* module, const char* image) {
  if (module == nullptr || image == nullptr) return kInvalidValue;
  std::string why;
  // Parsing runs before the lock is taken, so only recording the result is serialized.
  auto layout = processor::parseModuleSource(image, &why);
  std::lock_guard guard(lock_);
  if (!layout) {
    lastLoadError_ = why;
    // Like a failed compilation's log: the reason goes to standard output.
    std::printf("processor backend: %s\n", why.c_str());
    std::fflush(stdout);
    return kInvalidImage;
  }
  lastLoadError_.clear();
  auto m = std::make_unique<Module>();
  m->layout = std::move(*layout);
  m->entries[0] = {m.get(), processor::KernelKind::Error};
  m->entries[1] = {m.get(), processor::KernelKind::Delta};
  m->entries[2] = {m.get(), processor::KernelKind::Optimize};
  const std::string_view text(image);
  // A plain text search for each entry name followed by "(". moduleGetFunction later refuses any
  // name not found here.
  for (int i = 0; i < 3; ++i)
    m->defined[i] = text.find(std::string(kEntryNames[i]) + "(") != std::string_view::npos;
  *module = m.get();
  // The module's own address serves as both handle and map key, and the map owns the module. Its
  // entries live inside it, so unloading the module also invalidates their function handles.
  modules_.emplace(m.get(), std::move(m));
  return 0;
}

DeviceResult ProcessorDevice::moduleGetFunction(DeviceFunction* function, DeviceModule module,
                                                const char* name) {
  if (function == nullptr || name == nullptr) return kInvalidValue;
  std::lock_guard guard(lock_);
  const auto it = modules_.find(module);
  if (it == modules_.end()) return kInvalidHandle;
  for (int i = 0; i < 3; ++i)
    if (std::strcmp(name, kEntryNames[i]) == 0 && it->second->defined[i]) {
      *function = &it->second->entries[i];
      return 0;
    }
  return kNotFound;
}

DeviceResult ProcessorDevice::moduleUnload(DeviceModule module) {
  std::lock_guard guard(lock_);
  return modules_.erase(module) == 1 ? 0 : kInvalidHandle;
}

DeviceResult ProcessorDevice::memAlloc(DevicePtr* pointer, std::size_t bytes) {
  if (pointer == nullptr) return kInvalidValue;
  auto buffer = std::make_unique<Buffer>();
  // The size is rounded up to a multiple of 64, since aligned_alloc requires that of the size. A
  // request for 100 bytes allocates 128, and a request for 0 allocates 64, so every allocation
  // still gets its own address.
  const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + 63) / 64 * 64;
  buffer->bytes.reset(static_cast<unsigned char*>(std::aligned_alloc(64, rounded)));
  if (!buffer->bytes) return kOutOfMemory;
  buffer->size = bytes;
  const auto address = reinterpret_cast<DevicePtr>(buffer->bytes.get());
  std::lock_guard guard(lock_);
  buffers_.emplace(address, std::move(buffer));
  *pointer = address;
  return 0;
}

// The caller must hold lock_. upper_bound finds the first block that starts after pointer, and
// stepping back gives the block that starts at or before it. Example: for a 100-byte block at A,
// A+40 with 60 bytes succeeds with 60 available, A+40 with 61 bytes fails, and A+100 with 0 bytes
// succeeds.
bool ProcessorDevice::find(DevicePtr pointer, std::size_t bytes, unsigned char** host,
                           std::size_t* available) {
  auto it = buffers_.upper_bound(pointer);
  if (it == buffers_.begin()) return false;
  --it;
  const std::size_t offset = pointer - it->first;
  if (offset > it->second->size || it->second->size - offset < bytes) return false;
  *host = it->second->bytes.get() + offset;
  if (available) *available = it->second->size - offset;
  return true;
}

DeviceResult ProcessorDevice::memcpyHtoD(DevicePtr destination, const void* source,
                                         std::size_t bytes) {
  std::lock_guard guard(lock_);
  unsigned char* host = nullptr;
  // A zero-byte copy with a null source is allowed, but the destination must still lie inside a
  // block. The lock stays held through the copy, so memFree cannot release the block meanwhile.
  if (!find(destination, bytes, &host, nullptr) || (source == nullptr && bytes > 0))
    return kInvalidValue;
  if (bytes > 0) std::memcpy(host, source, bytes);
  return 0;
}

DeviceResult ProcessorDevice::memcpyDtoH(void* destination, DevicePtr source, std::size_t bytes) {
  std::lock_guard guard(lock_);
  unsigned char* host = nullptr;
  if (!find(source, bytes, &host, nullptr) || (destination == nullptr && bytes > 0))
    return kInvalidValue;
  if (bytes > 0) std::memcpy(destination, host, bytes);
  return 0;
}

DeviceResult ProcessorDevice::memFree(DevicePtr pointer) {
  std::lock_guard guard(lock_);
  // Only a block's exact start address frees it; an interior pointer returns kInvalidValue.
  return buffers_.erase(pointer) == 1 ? 0 : kInvalidValue;
}

DeviceResult ProcessorDevice::launchKernel(DeviceFunction function, unsigned gx, unsigned gy,
                                           unsigned gz, unsigned bx, unsigned by, unsigned bz,
                                           unsigned, void*, void** params, void**) {
  if (params == nullptr) return kInvalidValue;
  // The kernels are written for one-dimensional grids of 1024-thread blocks.
  if (gy != 1 || gz != 1 || bx != 1024 || by != 1 || bz != 1) return kInvalidValue;
  std::lock_guard guard(lock_);
  const Entry* entry = nullptr;
  // The handle is checked by scanning every loaded module, so a handle from an unloaded module is
  // rejected rather than dereferenced.
  for (const auto& [handle, module] : modules_)
    for (const Entry& e : module->entries)
      if (&e == function) entry = &e;
  if (entry == nullptr) return kInvalidHandle;

  const int argumentCount = entry->kind == processor::KernelKind::Delta ? 7 : 6;
  unsigned char* host[7] = {};
  std::size_t bytes[7] = {};
  for (int i = 0; i < argumentCount; ++i) {
    if (params[i] == nullptr) return kInvalidValue;
    const DevicePtr p = *static_cast<const DevicePtr*>(params[i]);
    // Each parameter points to a device pointer. Asking find for 0 bytes returns the rest of that
    // block as the size, and each count is those bytes divided by 4: a pointer 40 bytes into a
    // 100-byte block gives 15 elements.
    if (!find(p, 0, &host[i], &bytes[i])) return kInvalidValue;
  }
  processor::LaunchBuffers b;
  b.settings = reinterpret_cast<const std::uint32_t*>(host[0]);
  b.settingsCount = bytes[0] / 4;
  b.pop = reinterpret_cast<const std::uint32_t*>(host[1]);
  b.popCount = bytes[1] / 4;
  b.x = reinterpret_cast<const float*>(host[2]);
  b.xCount = bytes[2] / 4;
  b.y = reinterpret_cast<const float*>(host[3]);
  b.yCount = bytes[3] / 4;
  b.boost = reinterpret_cast<const float*>(host[4]);
  b.boostCount = bytes[4] / 4;
  b.e = reinterpret_cast<float*>(host[5]);
  b.eCount = bytes[5] / 4;
  if (argumentCount == 7) {
    b.v = reinterpret_cast<float*>(host[6]);
    b.vCount = bytes[6] / 4;
  }
  // runKernel runs with lock_ held, so every other call on this device waits for the launch to
  // finish. A false return maps to kLaunchFailed and bad_alloc maps to kOutOfMemory; any other
  // exception passes to the caller.
  try {
    if (!processor::runKernel(entry->module->layout, entry->kind, gx, b, *arena_))
      return kLaunchFailed;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return 0;
}

}  // namespace tessavar
