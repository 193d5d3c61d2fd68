#pragma once
// NVRTC, the run-time CUDA compiler, loaded with dlopen on first use: the program starts and
// runs on the processor backend on machines without it. Nothing links against CUDA at build
// time.
//
// IRuntimeCompiler is the shape of the NVRTC calls kernel compilation makes, so tests can stand
// in for the compiler. Every call returns 0 on success.
#include <cstddef>
#include <string>
#include <vector>

namespace tessavar {

using CompilerProgram = void*;

class IRuntimeCompiler {
 public:
  virtual ~IRuntimeCompiler() = default;
  virtual int createProgram(CompilerProgram* program, const char* source, const char* name) = 0;
  virtual int compileProgram(CompilerProgram program, int optionCount,
                             const char* const* options) = 0;
  virtual int getProgramLogSize(CompilerProgram program, std::size_t* size) = 0;
  virtual int getProgramLog(CompilerProgram program, char* log) = 0;
  virtual int getPtxSize(CompilerProgram program, std::size_t* size) = 0;
  virtual int getPtx(CompilerProgram program, char* ptx) = 0;
  virtual int destroyProgram(CompilerProgram* program) = 0;
  // The five options: "--ftz=true", "--prec-div=true", "--prec-sqrt=true", "--fmad=false" and
  // the virtual architecture.
  virtual std::vector<std::string> options() const = 0;
};

class Nvrtc final : public IRuntimeCompiler {
 public:
  // The process-wide instance; the library is looked for once, on first use.
  static Nvrtc& instance();

  bool available() const { return library_ != nullptr; }
  // Why NVRTC is unavailable, one line; empty when it loaded.
  const std::string& loadMessage() const { return loadMessage_; }
  const std::string& libraryPath() const { return libraryPath_; }
  // "13.0"; empty when unavailable.
  std::string versionText() const;
  // Real architectures the loaded NVRTC can target (75, 80, ...); empty when it cannot say.
  std::vector<int> supportedArchs() const;
  // "-arch=compute_61" when supported, else the lowest virtual architecture NVRTC offers.
  std::string archOption() const;
  std::string errorString(int status) const;

  int createProgram(CompilerProgram* program, const char* source, const char* name) override;
  int compileProgram(CompilerProgram program, int optionCount, const char* const* options) override;
  int getProgramLogSize(CompilerProgram program, std::size_t* size) override;
  int getProgramLog(CompilerProgram program, char* log) override;
  int getPtxSize(CompilerProgram program, std::size_t* size) override;
  int getPtx(CompilerProgram program, char* ptx) override;
  int destroyProgram(CompilerProgram* program) override;
  std::vector<std::string> options() const override;

  Nvrtc(const Nvrtc&) = delete;
  Nvrtc& operator=(const Nvrtc&) = delete;

 private:
  Nvrtc();
  ~Nvrtc();
  struct Entries;
  void* library_ = nullptr;
  Entries* entries_ = nullptr;
  std::string libraryPath_;
  std::string loadMessage_;
  int major_ = 0;
  int minor_ = 0;
};

// The status NVRTC's wrapper returns when the library is missing.
inline constexpr int kNvrtcMissing = -1;

}  // namespace tessavar
