/*
 * Computes one prefix's predictions on raw rows by reusing the scoring pipeline. The prefix's
 * scores are evaluated target-major and passed through the report's link and row normalisation.
 * They are then transposed so that each row holds one value per target.
 */
#include "model/model_report.h"

#include "model/model_metrics.h"

namespace tessavar::model {

std::vector<std::vector<double>> predict(const ModelReport& report, const PrefixModel& prefix,
                                         const std::vector<std::vector<float>>& rows) {
  ScoringFacts facts;
  facts.metric = report.metric;
  facts.link = report.link;
  facts.normalize = report.normalize;
  facts.targets = prefix.scores.size();
  facts.inputs = report.inputNames.size();
  std::vector<double> values = scoreRows(prefix.scores, rows, report.useComplex);
  applyLink(facts, values, rows.size());
  std::vector<std::vector<double>> out(rows.size(), std::vector<double>(facts.targets));
  for (std::size_t t = 0; t < facts.targets; ++t)
    for (std::size_t r = 0; r < rows.size(); ++r) out[r][t] = values[t * rows.size() + r];
  return out;
}

}  // namespace tessavar::model
