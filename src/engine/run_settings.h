#pragma once
// The settings a run copies out of its snapshot at set-up, plus the values derived from them.
// Plain values: filled on the interface thread before the engine thread starts, read-only after.
#include <cstdint>

namespace tessavar {

struct RunSettings {
  std::int32_t inputCount = 0;
  std::int32_t targetCount = 1;
  std::int32_t hiddenCount = 0;
  bool useComplex = false;
  std::int32_t tileWidth = 0;
  std::int32_t minSizePlusOne = 4;  // minProgramSize + 1
  std::int32_t slotStride = 11;     // maxProgramSize + 1: words per program slot
  std::int32_t rowPercentage = 100;
  std::int32_t columnPercentage = 100;
  std::int32_t holdout = 0;
  std::int32_t initialPopulation = 256;
  std::int32_t standardPopulation = 256;
  std::int32_t generations = 16;
  std::int32_t boostRounds = 16;
  std::int32_t gpuIndex = 0;
  float learningRate = 1.0f;
  std::int32_t errorPrecision = 6;
  std::int32_t metric = 2;
  std::int32_t bins = 2;
  float errorThreshold = 1e-6f;       // 10^-errorPrecision
  float worstFitnessValue = 1e10f;    // 10^worstFitness
  bool aggressive = false;
  bool optimize = false;
  bool optimizeAuc = false;
  bool maximalCertainty = false;
  bool balanceWeights = false;
  bool rebase = false;
  bool softmax = false;
  bool normalize = false;
  bool stratify = false;
  float missingMarker = 0.0f;  // nanValue; 0 means no marker

  std::int32_t outputCount() const { return hiddenCount + targetCount; }
};

}  // namespace tessavar
