/*
 * Reads whole regular files up to a size cap, and replaces files by writing a temporary sibling,
 * syncing it and renaming it over the target. System calls interrupted by signals are retried.
 */
#include "project/binary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tessavar {
namespace {

// write may accept fewer bytes than asked, so it loops; any error other than EINTR returns false.
bool writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool readFileBytes(const std::string& path, std::string& out, std::size_t maxBytes) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  const std::size_t expected = static_cast<std::size_t>(info.st_size) < maxBytes
                                   ? static_cast<std::size_t>(info.st_size)
                                   : maxBytes;
  out.reserve(expected);
  char block[65536];
  bool ok = true;
  // The file size only sets the reservation; reading runs until end of file or maxBytes, whichever
  // comes first.
  while (out.size() < maxBytes) {
    const std::size_t want = std::min(sizeof block, maxBytes - out.size());
    const ssize_t n = ::read(fd, block, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(block, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // On a read error the partial contents are dropped.
  if (!ok) out.clear();
  return ok;
}

bool replaceFileAtomically(const std::string& path, std::string_view bytes) {
  if (path.empty()) return false;
  // Saving through a symbolic link replaces the file it points to, not the link.
  std::string target = path;
  struct stat linkInfo {};
  if (::lstat(path.c_str(), &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return false;
    target = resolved;
  }
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    // Each try takes a new counter value; O_EXCL turns an existing name into EEXIST, which moves
    // on to the next name, up to 16 tries.
    temporary = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  // The rename happens only after the data is synced and closed; any failure removes the temporary
  // file and leaves the target as it was.
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace tessavar
