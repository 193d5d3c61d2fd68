#pragma once
// Information-gain feature selection: one small decision tree per target over quantile-binned
// inputs and residuals. Keeps the inputs used for splits (shallow splits first, at most
// maxFeatures) and reports the split thresholds as cut values.
//
// Thread rules: fit and select run on the engine thread. Binning at the first fit and the split
// search at every tree node run on the standard parallel algorithms; `lock` guards insertion
// into binnedInputs. Split results are collected per input and ranked in input order, so the
// choice among equal gains does not depend on thread timing.
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "data/feature_selector.h"
#include "project/random_source.h"

namespace tessavar {

// Quantile binning in place with `bins` bins. Values equal to `missingMarker` keep their value;
// a vector with no more adjacent-unique values than `bins` (bins + 1 with a marker) is left as
// it is. With a negative marker the bin edges leave out values <= the marker, with a positive
// one values >= the marker.
void binQuantiles(std::vector<float>& values, std::int32_t bins, float missingMarker);

// Entropy in bits of a discrete vector.
double entropy(const std::vector<float>& values);

struct SplitResult {
  bool found = false;
  double gain = 0.0;
  float threshold = 0.0f;
};

// Best threshold of input values `x` against residual labels `y` over the node's rows `rows`
// (value <= threshold goes left). No split when the normalised gain gate is zero or not finite
// (for example a constant residual) or no threshold gains more than 2^-126.
SplitResult bestSplit(const std::vector<float>& x, const std::vector<float>& y,
                      const std::vector<std::uint32_t>& rows, float missingMarker);

class MIFeatureSelector : public IFeatureSelector {
 public:
  // `generator` supplies the draws of the candidate choice; it must outlive the selector.
  MIFeatureSelector(std::int32_t targetCount, std::int32_t rowCount, std::int32_t inputCount,
                    std::vector<std::string> columnNames, float missingMarker, std::int32_t bins,
                    std::int32_t maxFeatures, Generator& generator);

  void fit(const std::vector<std::vector<float>>& rows,
           const std::vector<float>& predictions) override;
  void select(std::vector<bool>& mask, std::vector<std::string>& names,
              std::vector<float>& cutValues) override;

  // ceil(log2(maxFeatures + 1)).
  std::int32_t maxDepth() const;

 private:
  // Depth -> (input, threshold) pairs in the order they were chosen.
  using SelectionMap = std::map<std::int32_t, std::vector<std::pair<std::int32_t, float>>>;

  void growTree(const std::vector<float>& residual, const std::vector<bool>& mask,
                std::vector<std::uint32_t> nodeRows, std::int32_t depth, SelectionMap& selection);

  std::vector<std::string> columnNames;
  std::int32_t targetCount;
  std::int32_t inputCount;
  std::int32_t rowCount;
  std::int32_t bins;
  float missingMarker;
  std::int32_t maxFeatures;
  Generator& generator;

  std::shared_mutex lock;  // guards binnedInputs while the first fit fills it in parallel
  std::map<std::int32_t, std::vector<float>> binnedInputs;     // guarded by lock
  std::map<std::int32_t, std::vector<float>> binnedResiduals;  // engine thread only
  std::vector<std::uint32_t> rowIndices;
};

}  // namespace tessavar
