/*
 * Derives per-user folder and file paths from environment variables, falling back to the account's
 * home folder, and stores the one-line remembered dialog folder. Paths are recomputed from the
 * environment on every call.
 */
#include "project/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace tessavar {
namespace {

// Unset and empty both give the empty string.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string homeFolder() {
  std::string home = variable("HOME");
  if (!home.empty()) return home;
  // Without HOME, the account's home folder.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return ".";
}

}  // namespace

std::string profileFolder() {
  std::string folder = variable("USERPROFILE");
  if (folder.empty()) folder = homeFolder();
  return folder + "/";
}

std::string appDataFolder() {
  std::string folder = variable("APPDATA");
  if (folder.empty()) folder = variable("XDG_CONFIG_HOME");
  if (folder.empty()) folder = homeFolder() + "/.config";
  return folder;
}

std::string stateFolder() { return appDataFolder() + "/Brennimor/Tessavar"; }

std::string layoutFile() { return stateFolder() + "/tessavar.ini"; }

std::string stateFile() {
  // USERPROFILE alone decides: when it is set, the state file goes in the profile folder,
  // otherwise in the state folder.
  if (!variable("USERPROFILE").empty()) return profileFolder() + "tessavar.tvs";
  return stateFolder() + "/tessavar.tvs";
}

std::string lastFolderFile() {
  return (std::filesystem::path(stateFile()).parent_path() / "last-folder.txt").string();
}

std::string loadLastFolder() {
  std::ifstream in(lastFolderFile());
  std::string folder;
  if (!in || !std::getline(in, folder)) return {};
  std::error_code error;
  // A missing file, an empty first line or a folder that no longer exists all yield empty.
  if (folder.empty() || !std::filesystem::is_directory(folder, error)) return {};
  return folder;
}

bool saveLastFolder(const std::string& folder) {
  // A line break would split the value when it is read back, so such folders are refused.
  if (folder.empty() || folder.find('\n') != std::string::npos) return false;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(lastFolderFile()).parent_path(), error);
  std::ofstream out(lastFolderFile(), std::ios::trunc);
  out << folder << '\n';
  // Flushing reports write errors now instead of losing them when the stream is destroyed.
  return static_cast<bool>(out.flush());
}

bool ensureStateFolder() {
  std::error_code error;
  std::filesystem::create_directories(stateFolder(), error);
  return std::filesystem::is_directory(stateFolder(), error);
}

}  // namespace tessavar
