#pragma once
// What the file dialog shows of one folder: sub-folders first, then the files that pass the
// extension filter, each group sorted by name without regard to case. No ImGui here, so the
// rules are testable on their own.
#include <string>
#include <vector>

namespace tessavar {

struct FolderEntry {
  std::string name;
  bool isFolder = false;
};

// Lists `folder`. Hidden entries (names starting with '.') are left out; entries that cannot be
// read are skipped; an unreadable folder gives an empty list. `filter` is empty (every file),
// one extension such as ".csv", or several joined by commas (".csv,.txt").
std::vector<FolderEntry> listFolder(const std::string& folder, const std::string& filter);

// True when `fileName` ends with one of the filter's extensions (case-insensitive) or the filter is empty.
bool passesFilter(const std::string& fileName, const std::string& filter);

// The first extension of the filter (".csv" for ".csv,.txt"), empty when there is none.
std::string firstExtension(const std::string& filter);

// Joins folder and name with "/" (no doubled separator at the root).
std::string joinPath(const std::string& folder, const std::string& name);

// The folder above `folder`; "/" stays "/".
std::string parentFolder(const std::string& folder);

// `path` without trailing separators, made absolute; falls back to the nearest existing folder
// above it, then to "/", so the dialog always has somewhere to stand.
std::string usableFolder(const std::string& path);

}  // namespace tessavar
