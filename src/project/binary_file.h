#pragma once
// Little-endian byte buffers and whole-file reads and writes for the system's binary files
// (project file, state file). Independent of the host's byte order.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tessavar {

class ByteWriter {
 public:
  void u8(std::uint8_t v) { bytes.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u32(bits);
  }
  void raw(std::string_view text) { bytes.append(text); }
  const std::string& data() const { return bytes; }

 private:
  std::string bytes;
};

// Reads from a buffer; every read checks the bytes left and fails instead of reading beyond.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes(bytes) {}
  std::size_t remaining() const { return bytes.size() - pos; }
  bool u8(std::uint8_t& v) {
    if (remaining() < 1) return false;
    v = static_cast<std::uint8_t>(bytes[pos++]);
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (remaining() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[pos + i])) << (8 * i);
    pos += 4;
    return true;
  }
  bool u64(std::uint64_t& v) {
    if (remaining() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[pos + i])) << (8 * i);
    pos += 8;
    return true;
  }
  bool i32(std::int32_t& v) {
    std::uint32_t bits;
    if (!u32(bits)) return false;
    v = static_cast<std::int32_t>(bits);
    return true;
  }
  bool f32(float& v) {
    std::uint32_t bits;
    if (!u32(bits)) return false;
    std::memcpy(&v, &bits, sizeof v);
    return true;
  }
  // n raw bytes; the caller has checked n against remaining().
  std::string_view raw(std::size_t n) {
    const std::string_view part = bytes.substr(pos, n);
    pos += part.size();
    return part;
  }

 private:
  std::string_view bytes;
  std::size_t pos = 0;
};

// A stored path: at most this many bytes (the reading side's buffer holds one more for a zero).
inline constexpr std::uint64_t kMaxStoredPath = 4095;

// The text of a stored path, cut at its first zero byte.
inline std::string cutAtZero(std::string_view text) {
  const auto zero = text.find('\0');
  return std::string(text.substr(0, zero));
}

// Reads a regular file, at most maxBytes of it. False when it cannot be opened or read or is not
// a regular file.
bool readFileBytes(const std::string& path, std::string& out, std::size_t maxBytes);

// Writes the bytes to a new file beside `path` and renames it over `path`, so the old file stays
// intact unless the new one is complete. False when any step fails.
bool replaceFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace tessavar
