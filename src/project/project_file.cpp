// The project file (.tvp): the run settings, the dummy values and the data-file path, raw
// little-endian without header. Reader and writer walk the same field list.
#include <limits>
#include <mutex>

#include "project/binary_file.h"
#include "project/settings.h"
#include "project/settings_ranges.h"

namespace tessavar {
namespace {

// Fixed-width fields in file order (offsets 0 .. 112, kProjectFixedBytes in all). int32 -> i32,
// uint32 -> u32, bool -> u8 (0 or 1), float -> f32. The dummy values and the path follow them.
// clang-format off
const SettingsMember kProjectFileFields[] = {
    &SettingsBlock::initialPopulation, &SettingsBlock::standardPopulation,
    &SettingsBlock::generations,       &SettingsBlock::rowPercentage,
    &SettingsBlock::columnPercentage,  &SettingsBlock::tournamentSize,
    &SettingsBlock::minProgramSize,    &SettingsBlock::maxProgramSize,
    &SettingsBlock::crossover,         &SettingsBlock::mutation,
    &SettingsBlock::errorPrecision,    &SettingsBlock::worstFitness,
    &SettingsBlock::keepBestProgram,   &SettingsBlock::aggressive,
    &SettingsBlock::optimize,          &SettingsBlock::optimizeAuc,
    &SettingsBlock::balanceWeights,    &SettingsBlock::rebase,
    &SettingsBlock::stratify,          &SettingsBlock::softmax,
    &SettingsBlock::normalize,         &SettingsBlock::maximalCertainty,
    &SettingsBlock::mi,                &SettingsBlock::pearson,
    &SettingsBlock::bins,              &SettingsBlock::boostRounds,
    &SettingsBlock::holdout,           &SettingsBlock::learningRate,
    &SettingsBlock::zerothFunctions,   &SettingsBlock::unaryFunctions,
    &SettingsBlock::binaryFunctions,   &SettingsBlock::nanValue,
    &SettingsBlock::useComplex,        &SettingsBlock::gpuIndex,
    &SettingsBlock::tileWidth,         &SettingsBlock::targetCount,
    &SettingsBlock::hiddenCount,       &SettingsBlock::metric,
};
// clang-format on

constexpr std::size_t kProjectFixedBytes = 113;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void writeField(ByteWriter& out, const SettingsBlock& block, const SettingsMember& member) {
  std::visit(Overload{
                 [&](std::int32_t SettingsBlock::*m) { out.i32(block.*m); },
                 [&](std::uint32_t SettingsBlock::*m) { out.u32(block.*m); },
                 [&](bool SettingsBlock::*m) { out.u8(block.*m ? 1 : 0); },
                 [&](float SettingsBlock::*m) { out.f32(block.*m); },
                 [&](std::vector<float> SettingsBlock::*) {},
             },
             member);
}

// The name of a field, for messages.
std::string_view fieldName(const SettingsMember& member) {
  for (const SettingsField& field : kSettingsFields)
    if (field.member == member) return field.name;
  return "setting";
}

// Reads one fixed-width field. False when it lies (partly) beyond the end; `problem` is set
// for a byte that is not a boolean.
bool readField(ByteReader& in, SettingsBlock& block, const SettingsMember& member,
               std::string& problem) {
  return std::visit(Overload{
                        [&](std::int32_t SettingsBlock::*m) { return in.i32(block.*m); },
                        [&](std::uint32_t SettingsBlock::*m) { return in.u32(block.*m); },
                        [&](bool SettingsBlock::*m) {
                          std::uint8_t byte;
                          if (!in.u8(byte)) return false;
                          if (byte > 1)
                            problem = std::string(fieldName(member)) + " byte " +
                                      std::to_string(byte) + " is neither 0 nor 1";
                          block.*m = byte != 0;
                          return true;
                        },
                        [&](float SettingsBlock::*m) { return in.f32(block.*m); },
                        [&](std::vector<float> SettingsBlock::*) { return true; },
                    },
                    member);
}

}  // namespace

std::string Settings::serializeLocked() const {
  ByteWriter out;
  for (const auto& member : kProjectFileFields) writeField(out, block, member);
  out.u64(block.dummyValues.size());
  for (const float v : block.dummyValues) out.f32(v);
  out.u64(dataFile.size());
  out.raw(dataFile);
  return out.data();
}

ProjectReadResult Settings::parseLocked(std::string_view bytes, std::string* why) {
  // Everything is read into copies first: a refused file changes nothing.
  const auto refuse = [why](std::string reason) {
    if (why) *why = std::move(reason);
    return ProjectReadResult::Refused;
  };
  ByteReader in(bytes);
  SettingsBlock read = block;
  read.dummyValues.clear();
  for (const auto& member : kProjectFileFields) {
    std::string problem;
    if (!readField(in, read, member, problem))
      return refuse("the file ends inside the settings (" + std::to_string(bytes.size()) +
                    " bytes, a project has at least " + std::to_string(kProjectFixedBytes) + ")");
    if (problem.empty()) problem = checkSetting(read, member);
    if (!problem.empty()) return refuse(std::move(problem));
  }
  std::string path;
  ProjectReadResult result = ProjectReadResult::Short;
  // A file that ends inside the count or the path length reads them as 0: an empty list, an
  // empty path.
  std::uint64_t count = 0;
  if (in.u64(count)) {
    if (count > in.remaining() / 4)
      return refuse("the file is too short for its " + std::to_string(count) + " dummy values");
    read.dummyValues.resize(count);
    for (float& v : read.dummyValues) in.f32(v);
    std::uint64_t length = 0;
    if (in.u64(length)) {
      if (length > kMaxStoredPath)
        return refuse("the data-file path is " + std::to_string(length) + " bytes long (at most " +
                      std::to_string(kMaxStoredPath) + ")");
      if (length > in.remaining()) return refuse("the file ends inside the data-file path");
      path = cutAtZero(in.raw(length));
      result = ProjectReadResult::Complete;
    }
  }
  block = std::move(read);
  dataFile = std::move(path);
  dirty = false;
  return result;
}

std::string Settings::projectFileBytes() const {
  std::shared_lock guard(lock);
  return serializeLocked();
}

ProjectReadResult Settings::readProjectBytesChecked(std::string_view bytes, std::string* why) {
  std::unique_lock guard(lock);
  return parseLocked(bytes, why);
}

bool Settings::readProjectBytes(std::string_view bytes) {
  return readProjectBytesChecked(bytes) == ProjectReadResult::Complete;
}

bool Settings::writeProjectFile(const std::string& path) {
  std::unique_lock guard(lock);
  if (!replaceFileAtomically(path, serializeLocked())) return false;  // the project stays unsaved
  dirty = false;
  return true;
}

ProjectReadResult Settings::readProjectFileChecked(const std::string& path, std::string* why) {
  std::string bytes;
  // The whole file: the dummy-value count is checked against what is really there.
  if (!readFileBytes(path, bytes, std::numeric_limits<std::size_t>::max())) {
    if (why) *why = "the file cannot be opened or is not a regular file";
    return ProjectReadResult::Refused;
  }
  std::unique_lock guard(lock);
  return parseLocked(bytes, why);
}

bool Settings::readProjectFile(const std::string& path) {
  return readProjectFileChecked(path) == ProjectReadResult::Complete;
}

}  // namespace tessavar
