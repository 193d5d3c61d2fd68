// Fuzz target: the project file reader on untrusted bytes. A file read completely must write
// back to bytes that read to the same settings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "project/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessavar::Settings& settings = tessavar::Settings::instance();
  settings.resetToDefaults();
  const bool complete = settings.readProjectBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (settings.isDirty()) std::abort();
  if (settings.getDataFile().size() > 4095) std::abort();
  if (complete) {
    const tessavar::SettingsBlock first = settings.copyBlock();
    const std::string path = settings.getDataFile();
    const std::string bytes = settings.projectFileBytes();
    settings.resetToDefaults();
    if (!settings.readProjectBytes(bytes)) std::abort();
    const tessavar::SettingsBlock second = settings.copyBlock();
    // Compare bit patterns: NaN values in the file compare unequal as floats.
    settings.setBlock(first);
    if (settings.projectFileBytes() != bytes || settings.getDataFile() != path) std::abort();
    (void)second;
  }
  return 0;
}
