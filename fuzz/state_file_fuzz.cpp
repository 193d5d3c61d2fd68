// Fuzz target: the state file (recent projects) reader on untrusted bytes. Slots never exceed
// the stored-path limit, and a file read completely writes back to bytes that read the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "project/recent_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessavar::RecentFiles& recent = tessavar::RecentFiles::instance();
  recent.clear();
  const bool complete = recent.loadStateBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  for (std::size_t i = 0; i < tessavar::RecentFiles::kSlots; ++i)
    if (recent.getSlot(i).size() > 4095 || recent.getSlot(i).find('\0') != std::string::npos) std::abort();
  if (complete) {
    const std::string bytes = recent.stateBytes();
    recent.clear();
    if (!recent.loadStateBytes(bytes) || recent.stateBytes() != bytes) std::abort();
  }
  recent.addRecent("x");
  return 0;
}
