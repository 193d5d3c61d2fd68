#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace tessavar {

// Error measures; single bits named as in the kernel source.
enum Metric : std::int32_t {
  ABSOLUTE_ERROR = 1,
  LEAST_SQUARE_ERROR = 2,
  MSPE = 4,
  MSLE = 8,
  ABSOLUTE_ERROR_TANH = 16,
  LEAST_SQUARE_ERROR_TANH = 32,
  MSPE_TANH = 64,
  MSLE_TANH = 128,
  LOG_ERROR = 256,
  LOG_REG_ERROR_MSE = 512,
  LOG_REG_ERROR_MAE = 1024,
};

struct MetricInfo {
  Metric value;
  std::string_view name;   // kernel define
  std::string_view label;  // Metrics dialog radio button
};

// In the order of the Metrics dialog (note: MAE logistic regression before MSE).
inline constexpr std::array<MetricInfo, 11> kMetrics = {{
    {ABSOLUTE_ERROR, "ABSOLUTE_ERROR", "MAE"},
    {LEAST_SQUARE_ERROR, "LEAST_SQUARE_ERROR", "MSE"},
    {MSPE, "MSPE", "MSPE"},
    {MSLE, "MSLE", "MSLE"},
    {ABSOLUTE_ERROR_TANH, "ABSOLUTE_ERROR_TANH", "MAE (Tanh)"},
    {LEAST_SQUARE_ERROR_TANH, "LEAST_SQUARE_ERROR_TANH", "MSE (Tanh)"},
    {MSPE_TANH, "MSPE_TANH", "MSPE (Tanh)"},
    {MSLE_TANH, "MSLE_TANH", "MSLE (Tanh)"},
    {LOG_ERROR, "LOG_ERROR", "Log Loss"},
    {LOG_REG_ERROR_MAE, "LOG_REG_ERROR_MAE", "Logistic Regression (MAE)"},
    {LOG_REG_ERROR_MSE, "LOG_REG_ERROR_MSE", "Logistic Regression (MSE)"},
}};

// Kernel define of a metric value; anything that is not one known bit is "ABSOLUTE_ERROR".
constexpr std::string_view metricName(std::int32_t metric) {
  for (const auto& m : kMetrics)
    if (m.value == metric) return m.name;
  return "ABSOLUTE_ERROR";
}

// The classification metrics: logistic output link, logit base scores, AUC search.
constexpr bool isLogMetric(std::int32_t metric) {
  return metric == LOG_ERROR || metric == LOG_REG_ERROR_MSE || metric == LOG_REG_ERROR_MAE;
}

// Metrics whose hidden outputs and boosting terms pass through tanh.
constexpr bool isTanhForm(std::int32_t metric) {
  return !(metric == ABSOLUTE_ERROR || metric == LEAST_SQUARE_ERROR || metric == MSPE ||
           metric == MSLE);
}

}  // namespace tessavar
