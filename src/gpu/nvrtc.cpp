/*
 * Loads NVRTC at run time and forwards the compiler calls to it. The constructor, run once through
 * instance(), tries the candidate libraries in turn, binds the required entry points and reads the
 * version. library_ and entries_ are set only when every required symbol resolves, and available()
 * depends on that. Each forwarding method checks available() first and otherwise returns
 * kNvrtcMissing, so callers get a nonzero status rather than a call through a null pointer.
 * options() builds the compile flags, and archOption() picks the virtual architecture from what
 * the loaded library reports.
 */
#include "gpu/nvrtc.h"

#include <dlfcn.h>

#include <algorithm>
#include <type_traits>

namespace tessavar {
namespace {

// NVRTC's own signatures, declared here so the build needs no CUDA headers.
using NvrtcResult = int;
using CreateProgramFn = NvrtcResult (*)(CompilerProgram*, const char*, const char*, int,
                                        const char* const*, const char* const*);
using CompileProgramFn = NvrtcResult (*)(CompilerProgram, int, const char* const*);
using SizeFn = NvrtcResult (*)(CompilerProgram, std::size_t*);
using TextFn = NvrtcResult (*)(CompilerProgram, char*);
using DestroyProgramFn = NvrtcResult (*)(CompilerProgram*);
using ErrorStringFn = const char* (*)(NvrtcResult);
using VersionFn = NvrtcResult (*)(int*, int*);
using NumArchsFn = NvrtcResult (*)(int*);
using ArchsFn = NvrtcResult (*)(int*);

// Tried in order and the first that opens wins: versioned names come before the bare name, and the
// loader's own search path comes before the fixed CUDA install directories.
constexpr const char* kCandidates[] = {
    "libnvrtc.so.13",
    "libnvrtc.so.12",
    "libnvrtc.so",
    "/usr/local/cuda/lib64/libnvrtc.so.13",
    "/usr/local/cuda/lib64/libnvrtc.so.12",
    "/usr/local/cuda/lib64/libnvrtc.so",
    "/usr/local/cuda/targets/x86_64-linux/lib/libnvrtc.so.13",
    "/usr/local/cuda/targets/x86_64-linux/lib/libnvrtc.so.12",
    "/usr/local/cuda/targets/x86_64-linux/lib/libnvrtc.so",
};

}  // namespace

// The first nine pointers must all resolve for the library to count as loaded; the last two may
// stay null.
struct Nvrtc::Entries {
  CreateProgramFn createProgram = nullptr;
  CompileProgramFn compileProgram = nullptr;
  SizeFn getProgramLogSize = nullptr;
  TextFn getProgramLog = nullptr;
  SizeFn getPtxSize = nullptr;
  TextFn getPtx = nullptr;
  DestroyProgramFn destroyProgram = nullptr;
  ErrorStringFn getErrorString = nullptr;
  VersionFn version = nullptr;
  NumArchsFn numSupportedArchs = nullptr;  // optional (older NVRTC)
  ArchsFn supportedArchs = nullptr;        // optional
};

// A function-local static is constructed on the first call, and C++ makes that initialization
// thread-safe, so the library search runs at most once per process.
Nvrtc& Nvrtc::instance() {
  static Nvrtc nvrtc;
  return nvrtc;
}

Nvrtc::Nvrtc() {
  void* handle = nullptr;
  for (const char* candidate : kCandidates) {
    // RTLD_NOW resolves the library's symbols at load, so a broken install fails here rather than
    // at a later call. RTLD_LOCAL keeps those symbols out of the global namespace.
    handle = dlopen(candidate, RTLD_NOW | RTLD_LOCAL);
    if (handle) {
      libraryPath_ = candidate;
      break;
    }
  }
  if (!handle) {
    loadMessage_ =
        "NVRTC not found (libnvrtc.so.13, libnvrtc.so.12 or libnvrtc.so, also under "
        "/usr/local/cuda): GPU kernels cannot be compiled";
    return;
  }
  auto* e = new Entries;
  // slot is deduced as a reference to the field, so remove_reference_t gives its exact
  // function-pointer type for the cast from dlsym's void*. The lambda returns whether the symbol
  // was found.
  auto bind = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
    return slot != nullptr;
  };
  // The && chain stops at the first missing symbol. The partly filled object is then deleted, so
  // its slots are never used.
  const bool complete = bind(e->createProgram, "nvrtcCreateProgram") &&
                        bind(e->compileProgram, "nvrtcCompileProgram") &&
                        bind(e->getProgramLogSize, "nvrtcGetProgramLogSize") &&
                        bind(e->getProgramLog, "nvrtcGetProgramLog") &&
                        bind(e->getPtxSize, "nvrtcGetPTXSize") && bind(e->getPtx, "nvrtcGetPTX") &&
                        bind(e->destroyProgram, "nvrtcDestroyProgram") &&
                        bind(e->getErrorString, "nvrtcGetErrorString") &&
                        bind(e->version, "nvrtcVersion");
  // The message takes the path before libraryPath_ is cleared, so libraryPath() is empty whenever
  // available() is false.
  if (!complete) {
    loadMessage_ = "NVRTC at " + libraryPath_ + " lacks an entry point: GPU kernels cannot be compiled";
    delete e;
    dlclose(handle);
    libraryPath_.clear();
    return;
  }
  // These are optional: older libraries lack them, which leaves the slots null, and
  // supportedArchs() checks for that.
  bind(e->numSupportedArchs, "nvrtcGetNumSupportedArchs");
  bind(e->supportedArchs, "nvrtcGetSupportedArchs");
  library_ = handle;
  entries_ = e;
  // A failed version query still leaves the library usable, and versionText() then reports "0.0".
  if (entries_->version(&major_, &minor_) != 0) major_ = minor_ = 0;
}

// The library stays loaded until the process ends: NVRTC may keep threads of its own.
Nvrtc::~Nvrtc() { delete entries_; }

std::string Nvrtc::versionText() const {
  if (!available()) return {};
  return std::to_string(major_) + "." + std::to_string(minor_);
}

std::vector<int> Nvrtc::supportedArchs() const {
  std::vector<int> archs;
  // Returns empty when NVRTC is missing, when it lacks the optional queries, or when either query
  // fails. A failed second query clears the vector that was already sized. Sorting puts the lowest
  // architecture first for archOption().
  if (!available() || !entries_->numSupportedArchs || !entries_->supportedArchs) return archs;
  int count = 0;
  if (entries_->numSupportedArchs(&count) != 0 || count <= 0) return archs;
  archs.resize(static_cast<std::size_t>(count));
  if (entries_->supportedArchs(archs.data()) != 0) archs.clear();
  std::sort(archs.begin(), archs.end());
  return archs;
}

std::string Nvrtc::archOption() const {
  // compute_61 keeps the PTX loadable on the oldest GPUs; newer NVRTC releases dropped it.
  const std::vector<int> archs = supportedArchs();
  // An empty list means the library cannot say, and the result falls back to compute_61. Example:
  // a reported {90, 75, 80} sorts to {75, 80, 90}; 61 is absent, so the result is
  // "-arch=compute_75".
  if (archs.empty() || std::find(archs.begin(), archs.end(), 61) != archs.end())
    return "-arch=compute_61";
  return "-arch=compute_" + std::to_string(archs.front());
}

std::vector<std::string> Nvrtc::options() const {
  return {"--ftz=true", "--prec-div=true", "--prec-sqrt=true", "--fmad=false", archOption()};
}

// When the library is missing, every status, kNvrtcMissing included, maps to the load message. A
// null text from NVRTC becomes, for example, "NVRTC error 7".
std::string Nvrtc::errorString(int status) const {
  if (!available()) return loadMessage_;
  const char* text = entries_->getErrorString(status);
  return text ? text : "NVRTC error " + std::to_string(status);
}

int Nvrtc::createProgram(CompilerProgram* program, const char* source, const char* name) {
  if (!available()) return kNvrtcMissing;
  // No headers are passed, so the source has to be self-contained.
  return entries_->createProgram(program, source, name, 0, nullptr, nullptr);
}

int Nvrtc::compileProgram(CompilerProgram program, int optionCount, const char* const* options) {
  if (!available()) return kNvrtcMissing;
  return entries_->compileProgram(program, optionCount, options);
}

int Nvrtc::getProgramLogSize(CompilerProgram program, std::size_t* size) {
  if (!available()) return kNvrtcMissing;
  return entries_->getProgramLogSize(program, size);
}

int Nvrtc::getProgramLog(CompilerProgram program, char* log) {
  if (!available()) return kNvrtcMissing;
  return entries_->getProgramLog(program, log);
}

int Nvrtc::getPtxSize(CompilerProgram program, std::size_t* size) {
  if (!available()) return kNvrtcMissing;
  return entries_->getPtxSize(program, size);
}

int Nvrtc::getPtx(CompilerProgram program, char* ptx) {
  if (!available()) return kNvrtcMissing;
  return entries_->getPtx(program, ptx);
}

int Nvrtc::destroyProgram(CompilerProgram* program) {
  if (!available()) return kNvrtcMissing;
  return entries_->destroyProgram(program);
}

}  // namespace tessavar
