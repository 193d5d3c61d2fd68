#pragma once
// The accuracy-versus-size front over a report's prefixes and the chosen prefix.
//
// Selection error: the holdout error when the run had holdout rows, else the training error.
// Front: the prefixes whose (size, selection error) no other prefix beats, that is no other has
// a size and an error both at most as large and one of them smaller; by ascending size.
// Choice: the lowest selection error; among the prefixes that tie with it, the smallest, then
// the one with the fewest stages. Two errors tie when they differ by at most kTieTolerance
// of the lower one, or by at most 10^-errorPrecision of the baseline error (the constant
// model's; 1 when unknown): the run's precision, taken relative to the data's own scale so that
// targets of any magnitude are judged alike. Prefixes whose error is not finite take no part;
// when none is finite the last prefix is chosen. The choice is made among the stable prefixes
// (PrefixModel::stable) when there are any.
//
// Thread rules: pure functions.
#include "model/model_report.h"

namespace tessavar::model {

inline constexpr double kTieTolerance = 0.005;

double selectionError(const PrefixModel& p);
bool errorsTie(double a, double b, std::int32_t errorPrecision, double baselineError);

// Fills report.front and report.chosen from report.prefixes.
void chooseModel(ModelReport& report);

}  // namespace tessavar::model
