#pragma once
// Correlation feature selection: scores every input by the absolute Pearson correlation with
// each target's residual and keeps inputs by a randomised threshold around the mean score.
//
// Thread rules: fit and select run on the engine thread; the per-input scores of a fit are
// computed on the standard parallel algorithms, each into its own slot.
#include <cstdint>
#include <string>
#include <vector>

#include "data/feature_selector.h"
#include "project/random_source.h"

namespace tessavar {

// Mean of the values not equal to `missingMarker` (every value when the marker is 0).
double markedMean(const std::vector<float>& values, float missingMarker);

// Sum of (a - mean a)(b - mean b) over the rows where neither value is the marker (every row
// when the marker is 0), divided by the total row count.
double markedCov(const std::vector<float>& a, const std::vector<float>& b, float missingMarker);

class PearsonFeatureSelector : public IFeatureSelector {
 public:
  // `generator` supplies the draws of select; it must outlive the selector.
  PearsonFeatureSelector(std::int32_t targetCount, std::int32_t rowCount, std::int32_t inputCount,
                         std::vector<std::string> columnNames, float missingMarker,
                         std::int32_t bins, Generator& generator);

  void fit(const std::vector<std::vector<float>>& rows,
           const std::vector<float>& predictions) override;
  void select(std::vector<bool>& mask, std::vector<std::string>& names,
              std::vector<float>& cutValues) override;

  // Score of input `input` for target `target` from the last fit (0 before any fit).
  float score(std::int32_t target, std::int32_t input) const;

 private:
  std::vector<std::string> columnNames;
  std::int32_t targetCount;
  std::int32_t inputCount;
  std::int32_t rowCount;
  std::int32_t bins;  // kept with the settings; this selector does not bin
  float missingMarker;
  Generator& generator;

  std::vector<double> inputStdDev;               // per input, filled at the first fit
  std::vector<std::vector<float>> targetValues;  // per target, filled at the first fit
  // Per target, per input position. Kept by position, not by name, so that duplicate column
  // names cannot share a score.
  std::vector<std::vector<float>> scores;
};

}  // namespace tessavar
