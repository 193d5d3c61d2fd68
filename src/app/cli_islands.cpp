/*
 * Keeps the installed island runtime, derives per-rank seeds and digests, and encodes island
 * messages. ByteWriter appends each count as eight little-endian bytes followed by the contents,
 * with floats copied in host byte order. ByteReader reads the same layout and checks every length
 * against the bytes left, throwing quorvexexception when a message is cut short. Fields carry no
 * tags, so a message must be read in the same order it was written.
 */
#include "app/cli_islands.h"

#include <cstring>

#include "project/quorvex_exception.h"

namespace tessavar {

namespace {
// This stays null until setIslandRuntime is called, and islandRuntime returns whatever was last
// installed.
IslandRuntime* installedRuntime = nullptr;
}

void setIslandRuntime(IslandRuntime* runtime) { installedRuntime = runtime; }

IslandRuntime* islandRuntime() { return installedRuntime; }

std::uint64_t islandSeed(std::uint64_t seed, int rank) {
  // Rank 0 keeps the given seed unchanged.
  if (rank == 0) return seed;
  // SplitMix64 of the seed moved by the rank: neighbouring seeds and ranks land far apart.
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(rank);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t digest(const void* data, std::size_t size, std::uint64_t seed) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Each byte is xored in and then multiplied, starting from seed. Chaining calls therefore equals
  // one call over the joined bytes: digest(b, m, digest(a, n, s)) is the digest of a followed by
  // b.
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ p[i]) * 1099511628211ull;
  return seed;
}

void ByteWriter::u64(std::uint64_t value) {
  char raw[8];
  // Least significant byte first: the value 0x0102 is written as 02 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) raw[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  bytes.append(raw, 8);
}

void ByteWriter::text(const std::string& value) {
  u64(value.size());
  bytes += value;
}

void ByteWriter::floats(const std::vector<float>& values) {
  u64(values.size());
  const std::size_t at = bytes.size();
  bytes.resize(at + values.size() * sizeof(float));
  if (!values.empty()) std::memcpy(bytes.data() + at, values.data(), values.size() * sizeof(float));
}

void ByteWriter::texts(const std::vector<std::string>& values) {
  u64(values.size());
  for (const std::string& value : values) text(value);
}

void ByteWriter::rows(const Rows& values) {
  u64(values.size());
  for (const Row& row : values) floats(row);
}

void ByteReader::need(std::uint64_t count) const {
  // The check compares against the bytes left instead of adding count to at_, so a huge count
  // cannot overflow. at_ never passes the end.
  if (count > bytes_.size() - at_) throw quorvexexception("Island message is cut short");
}

std::uint64_t ByteReader::u64() {
  need(8);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
  at_ += 8;
  return value;
}

std::string ByteReader::text() {
  const std::uint64_t n = u64();
  need(n);
  std::string value = bytes_.substr(at_, n);
  at_ += n;
  return value;
}

std::vector<float> ByteReader::floats() {
  const std::uint64_t n = u64();
  // Dividing the bytes left, instead of multiplying n by sizeof(float), keeps a forged count from
  // overflowing.
  if (n > (bytes_.size() - at_) / sizeof(float))
    throw quorvexexception("Island message is cut short");
  std::vector<float> values(n);
  if (n) std::memcpy(values.data(), bytes_.data() + at_, n * sizeof(float));
  at_ += n * sizeof(float);
  return values;
}

std::vector<std::string> ByteReader::texts() {
  const std::uint64_t n = u64();
  std::vector<std::string> values;
  // Each text checks its own length, so a huge count fails at the first short text instead of
  // allocating up front.
  for (std::uint64_t i = 0; i < n; ++i) values.push_back(text());
  return values;
}

Rows ByteReader::rows() {
  const std::uint64_t n = u64();
  Rows values;
  for (std::uint64_t i = 0; i < n; ++i) values.push_back(floats());
  return values;
}

}  // namespace tessavar
