// ---------------------------------------------------------------------------------------------
// Error metrics. Exactly one metric name is defined in front of the kernel text; for it this
// block defines
//   ERROR_METRIC(actual, expected, weight)  error of one target of one row
//   DELTA_METRIC(lr, boost, actual)         boosted prediction from base value and program output
//   RAWOUTPUT(lr, actual)                   the program's own contribution
//   HIDDENOUTPUT(actual)                    the value a hidden output passes on
// The whole block is skipped when ERROR_METRIC is already defined.
//
// Re-use: the block defines macros only and has no include guard. To instantiate several
// metrics in one translation unit, define one metric name (and VALUE_TANH, NUM_CLASSES,
// NORMALIZEROWS, SOFTMAX, which are expanded where the macros are used), include this file,
// use the macros, then #undef ERROR_METRIC, DELTA_METRIC, RAWOUTPUT, HIDDENOUTPUT and the metric
// name before defining the next metric name and including it again.
// ---------------------------------------------------------------------------------------------
#ifndef ERROR_METRIC

#if defined(ABSOLUTE_ERROR)
#define ERROR_METRIC(actual, expected, weight) ((weight) * fabsf((actual) - (expected)))
#define DELTA_METRIC(lr, boost, actual) ((boost) + (lr) * (actual))
#define RAWOUTPUT(lr, actual) ((lr) * (actual))
#define HIDDENOUTPUT(actual) (actual)

#elif defined(LEAST_SQUARE_ERROR)
#define ERROR_METRIC(actual, expected, weight) ((weight) * powf(fabsf((actual) - (expected)), 2.0f))
#define DELTA_METRIC(lr, boost, actual) ((boost) + (lr) * (actual))
#define RAWOUTPUT(lr, actual) ((lr) * (actual))
#define HIDDENOUTPUT(actual) (actual)

#elif defined(MSPE)
#define ERROR_METRIC(actual, expected, weight) \
  (((expected) == 0.0f) ? 0.0f : (weight) * powf(fabsf(((actual) - (expected)) / (expected)), 2.0f))
#define DELTA_METRIC(lr, boost, actual) ((boost) + (lr) * (actual))
#define RAWOUTPUT(lr, actual) ((lr) * (actual))
#define HIDDENOUTPUT(actual) (actual)

#elif defined(MSLE)
#define ERROR_METRIC(actual, expected, weight) \
  ((weight) * powf(fabsf(logf(1.0f + (actual)) - logf(1.0f + (expected))), 2.0f))
#define DELTA_METRIC(lr, boost, actual) ((boost) + (lr) * (actual))
#define RAWOUTPUT(lr, actual) ((lr) * (actual))
#define HIDDENOUTPUT(actual) (actual)

#elif defined(ABSOLUTE_ERROR_TANH)
#define ERROR_METRIC(actual, expected, weight) ((weight) * fabsf((actual) - (expected)))
#define DELTA_METRIC(lr, boost, actual) ((boost) + (lr) * tanhf(actual))
#define RAWOUTPUT(lr, actual) ((lr) * tanhf(actual))
#define HIDDENOUTPUT(actual) VALUE_TANH(actual)

#elif defined(LEAST_SQUARE_ERROR_TANH)
#define ERROR_METRIC(actual, expected, weight) ((weight) * powf(fabsf((actual) - (expected)), 2.0f))
#define DELTA_METRIC(lr, boost, actual) ((boost) + (lr) * tanhf(actual))
#define RAWOUTPUT(lr, actual) ((lr) * tanhf(actual))
#define HIDDENOUTPUT(actual) VALUE_TANH(actual)

#elif defined(MSPE_TANH)
#define ERROR_METRIC(actual, expected, weight) \
  (((expected) == 0.0f) ? 0.0f : (weight) * powf(fabsf(((actual) - (expected)) / (expected)), 2.0f))
#define DELTA_METRIC(lr, boost, actual) ((boost) + (lr) * tanhf(actual))
#define RAWOUTPUT(lr, actual) ((lr) * tanhf(actual))
#define HIDDENOUTPUT(actual) VALUE_TANH(actual)

#elif defined(MSLE_TANH)
#define ERROR_METRIC(actual, expected, weight) \
  ((weight) * powf(fabsf(logf(1.0f + (actual)) - logf(1.0f + (expected))), 2.0f))
#define DELTA_METRIC(lr, boost, actual) ((boost) + (lr) * tanhf(actual))
#define RAWOUTPUT(lr, actual) ((lr) * tanhf(actual))
#define HIDDENOUTPUT(actual) VALUE_TANH(actual)

#elif defined(LOG_LEAST_SQUARE_ERROR)
#define ERROR_METRIC(actual, expected, weight) \
  ((weight) * powf(fabsf(logf((actual) + 1.0f) - logf((expected) + 1.0f)), 2.0f))
#define DELTA_METRIC(lr, boost, actual) ((boost) + (lr) * tanhf(actual))
#define RAWOUTPUT(lr, actual) ((lr) * tanhf(actual))
#define HIDDENOUTPUT(actual) VALUE_TANH(actual)

#elif defined(LOG_ERROR) || defined(LOG_REG_ERROR_MSE) || defined(LOG_REG_ERROR_MAE)
// Classification. "Plain" means one target or rows not normalised; otherwise the predictions
// of a row are (soft-max) probabilities over the targets.
#define PLAIN_CLASSIFICATION (NUM_CLASSES == 1 || !NORMALIZEROWS)
#if defined(LOG_ERROR)
// In the plain form only the positive term carries the weight.
#define ERROR_METRIC(actual, expected, weight)                                              \
  (PLAIN_CLASSIFICATION                                                                     \
       ? -((weight) * (expected) * logf(actual) + (1.0f - (expected)) * logf(1.0f - (actual))) \
       : -(expected) * (weight) * logf(actual))
#elif defined(LOG_REG_ERROR_MSE)
#define ERROR_METRIC(actual, expected, weight)                                         \
  ((PLAIN_CLASSIFICATION && (expected) != 1.0f)                                        \
       ? powf(fabsf((actual) - (expected)), 2.0f)                                      \
       : (weight) * powf(fabsf((actual) - (expected)), 2.0f))
#else
#define ERROR_METRIC(actual, expected, weight)                  \
  ((PLAIN_CLASSIFICATION && (expected) != 1.0f)                 \
       ? fabsf((actual) - (expected))                           \
       : (weight) * fabsf((actual) - (expected)))
#endif
#define DELTA_METRIC(lr, boost, actual)                                \
  (SOFTMAX ? expf(CONSTRAIN2((boost) + (lr) * tanhf(actual)))          \
           : OUTPUT((boost) + (lr) * tanhf(actual)))
#define RAWOUTPUT(lr, actual) ((lr) * tanhf(actual))
#define HIDDENOUTPUT(actual) VALUE_TANH(actual)

#else
#error "no metric name is defined in front of the metric block"
#endif

#endif  // ERROR_METRIC
