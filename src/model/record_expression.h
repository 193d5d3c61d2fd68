#pragma once
// From a run record to expression trees: each stage's term per target (multiplier, learning
// rate, the metric's stage form, hidden outputs inlined through HIDDENOUTPUT) and the score of a
// prefix of stages (base score plus the terms). Constants are the engine's floats widened to
// double; the trees are not simplified.
//
// Engine operations map to the tree as: pow2..pow4 -> Pow with an integer exponent, sqrt ->
// Pow(x, 1/2), neg/mul2/div2/mean/sigmoidal/gauss/exp10/exp2/log10/log2 -> arithmetic with exp
// and log, the conditional and cut pairs -> IfLessEqual, the rest -> the function of that name.
// Complex runs (evaluateComplex): inputs equal to the missing-value marker become the imaginary
// unit, a target's program enters through Real, the magnitude comparisons through Abs.
//
// Thread rules: pure functions.
#include <vector>

#include "engine/boost_record.h"
#include "model/expression.h"
#include "model/model_report.h"

namespace tessavar::model {

// One program (prefix order) as a tree; `hidden` stands for the hidden outputs' values (already
// in their HIDDENOUTPUT form) when the program is a target's of a model with hidden outputs,
// else empty. A program that is not well formed gives the constant NaN, as every row of it is
// non-finite in the engine.
Expr programExpr(const BoostRecord& record, const RecordedProgram& program,
                 const std::vector<Expr>& hidden);

// Stage `stage`'s term per target: multiplier * learningRate * form(program).
std::vector<Expr> stageTerms(const BoostRecord& record, std::size_t stage);

// Score per target after the first `stages` stages: Add(base score, term 1, ..., term k).
std::vector<Expr> recordScores(const BoostRecord& record, std::size_t stages);

// The output link of the record's metric (softmax only for several targets).
Link recordLink(const BoostRecord& record);

}  // namespace tessavar::model
