/*
 * Holds plain helpers for the file dialog. A comma-separated filter is parsed into extensions that
 * decide which files are listed and which extension a typed name gets. A folder is read without
 * throwing and sorted with folders first. Paths are handled as '/'-joined strings: joining, going
 * one level up, and turning any given path into an existing absolute folder.
 */
#include "ui/folder_listing.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace tessavar {
namespace fs = std::filesystem;

namespace {

// The cast to unsigned char keeps bytes above 127 valid input for tolower.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The "<=" test lets the piece after the last comma be read. " .csv, .TXT ," gives ".csv" and
// ".TXT", and blank pieces such as " " are dropped, so an empty filter yields no parts.
std::vector<std::string> splitFilter(const std::string& filter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= filter.size()) {
    std::size_t comma = filter.find(',', start);
    if (comma == std::string::npos) comma = filter.size();
    std::string part = filter.substr(start, comma - start);
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    if (!part.empty()) parts.push_back(part);
    start = comma + 1;
  }
  return parts;
}

}  // namespace

bool passesFilter(const std::string& fileName, const std::string& filter) {
  std::vector<std::string> extensions = splitFilter(filter);
  if (extensions.empty()) return true;
  std::string name = lowered(fileName);
  for (const std::string& extension : extensions) {
    std::string wanted = lowered(extension);
    // A ".*" or "*.*" entry lets every name pass.
    if (wanted == ".*" || wanted == "*.*") return true;
    // The name must be longer than the extension, so "data.CSV" passes ".csv" but a name that is
    // only ".csv" does not.
    if (name.size() > wanted.size() && name.compare(name.size() - wanted.size(), wanted.size(), wanted) == 0)
      return true;
  }
  return false;
}

std::string firstExtension(const std::string& filter) {
  std::vector<std::string> extensions = splitFilter(filter);
  // A wildcard first entry gives no extension, so confirm appends nothing.
  if (extensions.empty() || extensions.front() == ".*" || extensions.front() == "*.*") return {};
  return extensions.front();
}

std::vector<FolderEntry> listFolder(const std::string& folder, const std::string& filter) {
  std::vector<FolderEntry> entries;
  std::error_code error;
  // Errors go to error_code, and folders the process may not read are skipped instead of ending
  // the listing.
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code statError;
    bool isFolder = it->is_directory(statError);  // follows links, as a user expects
    // Entries whose type cannot be read are left out.
    if (statError) continue;
    if (!isFolder && !passesFilter(name, filter)) continue;
    entries.push_back({std::move(name), isFolder});
  }
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    // Folders come first; names are then compared case-insensitively, and exact bytes break ties,
    // so "A" comes before "a".
    if (a.isFolder != b.isFolder) return a.isFolder;
    std::string la = lowered(a.name), lb = lowered(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  return entries;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Trailing slashes are dropped first: "/home/u/" gives "/home", "/home" gives "/", and a name
// without any slash also gives "/".
std::string parentFolder(const std::string& folder) {
  std::string trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::size_t slash = trimmed.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return trimmed.substr(0, slash);
}

std::string usableFolder(const std::string& path) {
  std::error_code error;
  // An empty path means the working folder, and "/" is used when even that cannot be read.
  fs::path candidate = path.empty() ? fs::current_path(error) : fs::path(path);
  if (error) candidate = "/";
  // lexically_normal resolves "." and ".." without touching the disk, but it can leave a trailing
  // slash, which the next loop removes.
  candidate = fs::absolute(candidate, error).lexically_normal();
  if (error) candidate = "/";
  std::string text = candidate.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  while (text.size() > 1 && !fs::is_directory(text, error)) text = parentFolder(text);
  return text.empty() ? "/" : text;
}

}  // namespace tessavar
