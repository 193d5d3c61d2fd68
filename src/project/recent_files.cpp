#include "project/recent_files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "project/app_paths.h"
#include "project/binary_file.h"

namespace tessavar {
namespace {

// Four records of at most kMaxStoredPath bytes each; anything beyond is never needed.
constexpr std::size_t kMaxStateBytes = RecentFiles::kSlots * (8 + kMaxStoredPath);

}  // namespace

std::string RecentFiles::recentForm(const std::string& path) {
  const std::filesystem::path given(path);
  if (path.empty() || given.is_absolute()) return path;
  // The list outlives the working folder it was chosen in (a start from another folder).
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(given, error);
  return error ? path : absolute.lexically_normal().string();
}

void RecentFiles::addRecent(const std::string& given) {
  const std::string path = recentForm(given);
  std::vector<std::string> list{path};
  for (const auto& slot : slots)
    if (slot != path) list.push_back(slot);
  // Fewer than four entries only when the slots held the path more than once: the rest empty.
  list.resize(std::max(list.size(), kSlots));
  for (std::size_t i = 0; i < kSlots; ++i) slots[i] = std::move(list[i]);
}

bool RecentFiles::loadState(const std::string& path) {
  std::string bytes;
  if (!readFileBytes(path, bytes, kMaxStateBytes + 1)) return false;
  return loadStateBytes(bytes);
}

bool RecentFiles::loadStateBytes(std::string_view bytes) {
  ByteReader in(bytes);
  for (auto& slot : slots) {
    std::uint64_t length = 0;
    if (!in.u64(length) || length > kMaxStoredPath || length > in.remaining()) return false;
    slot = cutAtZero(in.raw(length));
  }
  return true;
}

std::string RecentFiles::stateBytes() const {
  ByteWriter out;
  for (const auto& slot : slots) {
    out.u64(slot.size());
    out.raw(slot);
  }
  return out.data();
}

bool RecentFiles::saveState(const std::string& path) const { return replaceFileAtomically(path, stateBytes()); }

std::string startUpAppState(const std::function<void(const std::string&)>& setLayoutFile) {
  ensureStateFolder();
  const std::string layout = layoutFile();
  if (setLayoutFile) setLayoutFile(layout);
  RecentFiles::instance().loadState(stateFile());
  return layout;
}

void saveAppState() { RecentFiles::instance().saveState(stateFile()); }

}  // namespace tessavar
