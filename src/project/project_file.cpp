// The project file (.tvp): the run settings, the dummy values and the data-file path, raw
// little-endian without header. Reader and writer walk the same field list.
#include <limits>
#include <mutex>

#include "project/binary_file.h"
#include "project/settings.h"

namespace tessavar {
namespace {

// Fixed-width fields in file order (offsets 0 .. 112). int32 -> i32, uint32 -> u32,
// bool -> u8 (0 or 1), float -> f32. The dummy values and the path follow them.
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

// False when the field lies (partly) beyond the end; the member then keeps its value.
bool readField(ByteReader& in, SettingsBlock& block, const SettingsMember& member) {
  return std::visit(Overload{
                        [&](std::int32_t SettingsBlock::*m) { return in.i32(block.*m); },
                        [&](std::uint32_t SettingsBlock::*m) { return in.u32(block.*m); },
                        [&](bool SettingsBlock::*m) {
                          std::uint8_t byte;
                          if (!in.u8(byte)) return false;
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

bool Settings::parseLocked(std::string_view bytes) {
  ByteReader in(bytes);
  bool complete = true;
  for (const auto& member : kProjectFileFields) {
    if (member == SettingsMember(&SettingsBlock::metric)) {
      // Read into a variable that starts at 0: a file that ends before it gives metric 0.
      std::int32_t metric = 0;
      complete = in.i32(metric) && complete;
      block.metric = metric;
    } else {
      complete = readField(in, block, member) && complete;
    }
  }
  block.dummyValues.clear();
  dataFile.clear();
  std::uint64_t count = 0;
  complete = in.u64(count) && complete;
  if (count > in.remaining() / 4) {
    // More values than the file holds: the rest of the file is not trusted.
    complete = false;
  } else {
    block.dummyValues.resize(count);
    for (float& v : block.dummyValues) in.f32(v);
    std::uint64_t length = 0;
    complete = in.u64(length) && complete;
    if (length > kMaxStoredPath || length > in.remaining()) {
      complete = false;
    } else {
      dataFile = cutAtZero(in.raw(length));
    }
  }
  dirty = false;
  return complete;
}

std::string Settings::projectFileBytes() const {
  std::shared_lock guard(lock);
  return serializeLocked();
}

bool Settings::readProjectBytes(std::string_view bytes) {
  std::unique_lock guard(lock);
  return parseLocked(bytes);
}

bool Settings::writeProjectFile(const std::string& path) {
  std::unique_lock guard(lock);
  if (!replaceFileAtomically(path, serializeLocked())) return false;  // the project stays unsaved
  dirty = false;
  return true;
}

bool Settings::readProjectFile(const std::string& path) {
  std::string bytes;
  // The whole file: the dummy-value count is checked against what is really there.
  if (!readFileBytes(path, bytes, std::numeric_limits<std::size_t>::max())) return false;
  std::unique_lock guard(lock);
  return parseLocked(bytes);
}

}  // namespace tessavar
