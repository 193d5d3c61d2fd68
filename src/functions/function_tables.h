/*
 * Holds the operation catalog as constexpr arrays, plus the helpers that read them.
 * FunctionTable::build walks these arrays in their listed order and turns each enabled row into an
 * Operation through makeOperation or one of the constant makers. A row's place in its array
 * therefore fixes its place in a built table, while its bit only decides whether it is offered.
 * The Functions dialog reads the same arrays through functionLabels and hasComplexForm, so a bit
 * keeps one meaning across the mask, the check-box labels and the greying in complex mode.
 */
#pragma once
// The function tables as data: one row per entry, walked in the listed order (which is not bit
// order), each row offered to the table when its bit is set in the enable mask.
//
// Row texts are exactly what the generated kernel and the exported code use. Output templates
// are format strings over the rendered operands ("{}", "{0:}", "{{", "}}"). Device texts are
// listed without the non-finite guard; Operation adds it.
//
// Two rows carry placeholders that depend on the run's settings and are replaced when an
// Operation is made from the row (makeOperation):
//   kTwoPiMarker    -> 2*pi in fixed notation with errorPrecision decimals (gauss);
//   kThresholdMarker -> the missing-value threshold t of the conditional pair.
//
// Sections: row types; real unary; real binary; complex unary; complex binary; conditional and
// cut pairs; named constants; dialog labels; row -> Operation helpers.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "functions/operation.h"

namespace tessavar {

// Appears only in the gauss rows of both unary tables, in the cuda, c, python and r texts. The
// cuda and c texts follow it with "f", so the formatted number becomes a float literal. The
// exported constant therefore carries errorPrecision decimals rather than the full float.
inline constexpr std::string_view kTwoPiMarker = "%T%";
// Appears only in the conditional pair. The threshold is an integer string, so the cuda text
// appends ".0f" to form a float literal, while the other languages use it bare. Example: nanValue
// 5 gives "4", and the first row becomes "(ARG(0) <= 4.0f)?ARG(1):ARG(2)".
inline constexpr std::string_view kThresholdMarker = "%t%";
// The value twoPiText formats with errorPrecision decimals before it replaces kTwoPiMarker.
inline constexpr float kTwoPi = 6.2831855f;

// One operation of a table. bit < 0: the entry has no bit and is always offered.
struct OperationRow {
  // A position in the 32-bit mask of the row's tab, tested by enabled() in function_table.cpp.
  // functionLabels indexes its array by this value, so every row of the real tables and the named
  // constants must keep it within 0..31.
  int bit;
  // functionLabels reads labels only from the real tables and the named constants, so a complex
  // row's label never reaches the dialog.
  std::string_view label;  // check-box text of the bit in the Functions dialog ("" without bit)
  // Copied into the Operation's name. All four rows of the conditional and cut pairs share
  // "tertiarycut", so a name does not identify a record; its position does.
  std::string_view name;
  // The device text uses ARG(k) for the k-th operand rather than format placeholders, and it gets
  // its non-finite guard from Operation.
  std::string_view cuda;
  // The C++ export template. Complex rows call complexNum, conj and the complex overloads, which
  // the exported source is expected to provide.
  std::string_view c;
  // The numpy template works on whole columns. Comparisons yield booleans that "*1." turns into
  // floats, and selections use np.where instead of a conditional expression.
  std::string_view python;
  // The R template. Selecting rows multiply the condition by rep(1.,NROW(data)), so ifelse
  // receives a vector of row length even when both operands are constants. This relies on a
  // variable named data being in scope where the text is inserted.
  std::string_view r;
  // Doubled braces are literal braces for the format templates, as in "log_{{10}}". makeOperation
  // passes this text to Operation ahead of r.
  std::string_view latex;
};

// ---- Real unary table (arity 1) ---------------------------------------------------------------
inline constexpr std::array<OperationRow, 31> kRealUnaryTable{{
    {1, "pow2", "pow2", R"((ARG(0)*ARG(0)))", R"(powf({},2.0f))", R"(np.power({},2.))", R"(({0:} ** 2))", R"(\left({0:}\right)^2)"},
    {2, "pow3", "pow3", R"((ARG(0)*ARG(0)*ARG(0)))", R"(powf({},3.0f))", R"(np.power({},3.))", R"(({0:} ** 3))", R"(\left({0:}\right)^3)"},
    {3, "pow4", "pow4", R"((ARG(0)*ARG(0)*ARG(0)*ARG(0)))", R"(powf({},4.0f))", R"(np.power({},4))", R"(({0:} ** 4))", R"(\left({0:}\right)^4)"},
    {4, "sqrt", "sqrt", R"(sqrtf(ARG(0)))", R"(sqrt({}))", R"(np.sqrt({}))", R"(sqrt({}))", R"(\sqrt({}))"},
    {0, "neg", "neg", R"((-ARG(0)))", R"({} * -1.0f)", R"({} * -1.)", R"({} * -1.)", R"({} \times -1.)"},
    {30, "not", "not", R"((((ARG(0))==0.0f)?1.0f:0.0f))", R"(((({})==0.0f)?1.0f:0.0f))", R"(({}==0.0)*1.)", R"(({}==0.0)*1.)", R"(not\left({}\right))"},
    {28, "round", "round", R"(roundf(ARG(0)))", R"(round({}))", R"(np.round({}))", R"(round({}))", R"(round\left({}\right))"},
    {29, "floor", "floor", R"(floorf(ARG(0)))", R"(floor({}))", R"(np.floor({}))", R"(floor({}))", R"(floor\left({}\right))"},
    {5, "abs", "abs", R"(fabsf(ARG(0)))", R"(fabs({}))", R"(np.abs({}))", R"(abs({}))", R"(abs\left({}\right))"},
    {27, "ceil", "ceil", R"(ceilf(ARG(0)))", R"(ceil({}))", R"(np.ceil({}))", R"(ceil({}))", R"(ceil\left({}\right))"},
    {8, "ln", "log", R"(logf(ARG(0)))", R"(log({}))", R"(np.log({}))", R"(log({}))", R"(log\left({}\right))"},
    {10, "log10", "log10", R"(log10f(ARG(0)))", R"(log10({}))", R"(np.log10({}))", R"(log10({}))", R"(log_{{10}}\left({}\right))"},
    {16, "sin", "sin", R"(sinf(ARG(0)))", R"(sin({}))", R"(np.sin({}))", R"(sin({}))", R"(sin\left({}\right))"},
    {17, "cos", "cos", R"(cosf(ARG(0)))", R"(cos({}))", R"(np.cos({}))", R"(cos({}))", R"(cos\left({}\right))"},
    {18, "tan", "tan", R"(tanf(ARG(0)))", R"(tan({}))", R"(np.tan({}))", R"(tan({}))", R"(tan\left({}\right))"},
    {19, "sinh", "sinh", R"(sinhf(ARG(0)))", R"(sinh({}))", R"(np.sinh({}))", R"(sinh({}))", R"(sinh\left({}\right))"},
    {20, "cosh", "cosh", R"(coshf(ARG(0)))", R"(cosh({}))", R"(np.cosh({}))", R"(cosh({}))", R"(cosh\left({}\right))"},
    {21, "tanh", "tanh", R"(tanhf(ARG(0)))", R"(tanh({}))", R"(np.tanh({}))", R"(tanh({}))", R"(tanh\left({}\right))"},
    {14, "sigmoidal", "sigmoidal", R"((1.0f/(1.0f + expf(-ARG(0)))))", R"((1.0f/(1.0f + exp(-{}))))", R"((1.0/(1.0 + np.exp(-{}))))", R"((1.0/(1.0 + exp(-{}))))", R"(sigmoidal\left({}\right))"},
    {15, "gauss", "gauss", R"(expf(-.5f*(ARG(0)*ARG(0)))/sqrt(%T%f))", R"(exp(-.5f*(({0:})*({0:})))/sqrt(%T%f))", R"(np.exp(-.5*(({0:})*({0:})))/np.sqrt(%T%))", R"(exp(-.5*(({0:})*({0:})))/sqrt(%T%))", R"(gauss\left({0:}\right))"},
    {26, "step", "step", R"(((ARG(0) >= 0.0f)?1.0f:0.0f))", R"((({} >= 0.0f)?1.0f:0.0f))", R"((({} >= 0.0)*1.))", R"((({} >= 0.0)*1.))", R"(step\left({}\right))"},
    {11, "exp", "exp", R"(expf(ARG(0)))", R"(exp({}))", R"(np.exp({}))", R"(exp({}))", R"(e^{})"},
    {13, "exp10", "exp10", R"(exp10f(ARG(0)))", R"(exp10({}))", R"(10**({}))", R"(10**({}))", R"(exp_{{10}}^{})"},
    {12, "exp2", "exp2", R"(exp2f(ARG(0)))", R"(exp2({}))", R"(2**({}))", R"(2**({}))", R"(exp_{{2}}^{})"},
    {9, "log2", "log2", R"(log2f(ARG(0)))", R"(log2({0:}))", R"(np.log2({0:}))", R"(log2({0:}))", R"(log_{{2}}\left({0:}\right))"},
    {6, "mul2", "mul2", R"((ARG(0) * 2.0f))", R"({} * 2.0f)", R"({} * 2.0)", R"({} * 2.0)", R"(2\left({}\right))"},
    {7, "div2", "div2", R"((ARG(0) * 0.5f))", R"({} * 0.5f)", R"({} / 2.0)", R"({} / 2.0)", R"(\frac{{{}}}{{2}})"},
    {22, "asin", "asin", R"(asinf(ARG(0)))", R"(asin({}))", R"(np.arcsin({}))", R"(asin({}))", R"(arcsin\left({}\right))"},
    {23, "acos", "acos", R"(acosf(ARG(0)))", R"(acos({}))", R"(np.arccos({}))", R"(acos({}))", R"(arccos\left({}\right))"},
    {24, "asinh", "asinh", R"(asinhf(ARG(0)))", R"(asinh({}))", R"(np.arcsinh({}))", R"(asinh({}))", R"(arcsinh\left({}\right))"},
    {25, "acosh", "acosh", R"(acoshf(ARG(0)))", R"(acosh({}))", R"(np.arccosh({}))", R"(acosh({}))", R"(arccosh\left({}\right))"},
}};

// ---- Real binary table (arity 2) --------------------------------------------------------------
inline constexpr std::array<OperationRow, 20> kRealBinaryTable{{
    {0, "+", "add", R"((ARG(0) + ARG(1)))", R"(({} + {}))", R"(({} + {}))", R"(({} + {}))", R"(\left({} + {}\right))"},
    {1, "-", "sub", R"((ARG(0) - ARG(1)))", R"(({} - {}))", R"(({} - {}))", R"(({} - {}))", R"(\left({} - {}\right))"},
    {2, "*", "mul", R"((ARG(0) * ARG(1)))", R"({} * {})", R"({} * {})", R"({} * {})", R"({} \times {})"},
    {3, "/", "div", R"((ARG(0) / ARG(1)))", R"(({}) / ({}))", R"(({}) / ({}))", R"(({}) / ({}))", R"(\frac{{{}}}{{{}}})"},
    {17, "and", "and", R"((((((ARG(0))>0.0f)?1.0f:0.0f)&&(((ARG(1))>0.0f)?1.0f:0.0f))?1.0f:0.0f))", R"((((((({})>0.0f)?1.0f:0.0f)&&(({})>0.0f)?1.0f:0.0f))?1.0f:0.0f))", R"(((((({})>0.0)&(({})>0.0)))*1.))", R"(((((({})>0.0)&(({})>0.0)))*1.))", R"(((((({})>0.0)&(({})>0.0)))*1.))"},
    {18, "or", "or", R"((((((ARG(0))>0.0f)?1.0f:0.0f)||(((ARG(1))>0.0f)?1.0f:0.0f))?1.0f:0.0f))", R"((((((({})>0.0f)?1.0f:0.0f)||(({})>0.0f)?1.0f:0.0f))?1.0f:0.0f))", R"((((((({})>0.0))|(({})>0.0)))*1.))", R"((((((({})>0.0))|(({})>0.0)))*1.))", R"((((((({})>0.0))|(({})>0.0)))*1.))"},
    {19, "xor", "xor", R"((((ARG(0) <= 0.0f && ARG(1) > 0.0f) || (ARG(0) > 0.0f && ARG(1) <= 0.0f))?1.0f:0.0f))", R"((((({0:}) <= 0.0f && ({1:}) > 0.0f) || (({0:}) > 0.0f && ({1:}) <= 0.0f))?1.0f:0.0f))", R"((((({0:} <= 0.0)&({1:} > 0.0))|(({0:} > 0.0) & (({1:}) <= 0.0)))*1.))", R"((((({0:} <= 0.0)&({1:} > 0.0))|(({0:} > 0.0) & (({1:}) <= 0.0)))*1.))", R"((((({0:} <= 0.0)&({1:} > 0.0))|(({0:} > 0.0) & (({1:}) <= 0.0)))*1.))"},
    {7, "a^b", "pow", R"(pow(ARG(0), ARG(1)))", R"(pow({}, {}))", R"(np.power({}, {}))", R"({} ** {})", R"({{{}}}^{{{}}})"},
    {8, "<", "less", R"(( ( ARG(0) < ARG(1) )?1.0f:0.0f ))", R"((({} < {})?1.0f:0.0f))", R"(({} < {})*1.)", R"((({} < {})*1.))", R"(\left({} < {}\right))"},
    {9, "<=", "lessequal", R"(( ( ARG(0) <= ARG(1) )?1.0f:0.0f ))", R"((({} <= {})?1.0f:0.0f))", R"(({} <= {})*1.)", R"((({} <= {})*1.))", R"(\left({} <= {}\right))"},
    {10, ">", "greater", R"(( ( ARG(0) > ARG(1) )?1.0f:0.0f ))", R"((({} > {})?1.0f:0.0f))", R"(({} > {})*1.)", R"((({} > {})*1.))", R"(\left({} > {}\right))"},
    {11, ">=", "greaterequal", R"(( ( ARG(0) >= ARG(1) )?1.0f:0.0f ))", R"((({} >= {})?1.0f:0.0f))", R"(({} >= {})*1.)", R"((({} >= {})*1.))", R"(\left({} >= {}\right))"},
    {12, "!=", "notequal", R"(( ( ARG(0) != ARG(1) )?1.0f:0.0f ))", R"((({} != {})?1.0f:0.0f))", R"(({} != {})*1.)", R"((({} != {})*1.))", R"(\left({} != {}\right))"},
    {13, "==", "equal", R"(( ( ARG(0) == ARG(1) )?1.0f:0.0f ))", R"((({} == {})?1.0f:0.0f))", R"(({} == {})*1.)", R"((({} == {})*1.))", R"(\left({} == {}\right))"},
    {14, "min", "min", R"(fminf(ARG(0), ARG(1)))", R"(min((float) ({}), (float) ({})))", R"(np.minimum({}, {}))", R"(pmin({}, {}))", R"(min\left({},{}\right))"},
    {15, "max", "max", R"(fmaxf(ARG(0), ARG(1)))", R"(max((float) ({}), (float) ({})))", R"(np.maximum({}, {}))", R"(pmax({}, {}))", R"(max\left({},{}\right))"},
    {16, "remainder", "remainder", R"(remainderf(ARG(0), ARG(1)))", R"(remainder((float) ({}), (float) ({})))", R"(np.remainder({}, {}))", R"(remainder({}, {}))", R"(remainder\left({},{}\right))"},
    {4, "mean", "mean", R"(((ARG(0) + ARG(1))/2.0f))", R"(({} + {})/2.0f )", R"(({} + {})/2.0 )", R"(({} + {})/2.0 )", R"(\frac{{{}+{}}}{{2}})"},
    {5, "atan", "atan", R"(atan2f(ARG(0) , ARG(1)))", R"(atan2f({} , {}))", R"(np.arctan2({} , {}))", R"(atan2({} , {}))", R"((arctan(\left(\frac{{{}}}{{{}}}\right)))"},
    {6, "atanh", "atanh", R"(atanh(ARG(0) / ARG(1)))", R"(atanhf({} / {}))", R"(np.arctanh({} / {}))", R"(atanh({} / {}))", R"((arctanh(\left(\frac{{{}}}{{{}}}\right)))"},
}};

// ---- Complex unary table (arity 1); conjugate and swap have no bit ---------------------------
inline constexpr std::array<OperationRow, 28> kComplexUnaryTable{{
    {-1, "", "conjugate", R"(conj(ARG(0)))", R"(conj({}))", R"(np.conjugate({}))", R"(Conj({}))", R"(\left({{{}}}\right)^{{*}})"},
    {-1, "", "swap", R"(complexNum(0,1)*conj(ARG(0)))", R"(complexNum(0,1)*conj({}))", R"(complex(0,1)*np.conjugate({}))", R"(complex(real = 0, imaginary = 1)*Conj({}))", R"(i\left({{{}}}\right)^{{*}})"},
    {1, "pow2", "pow2", R"((ARG(0)*ARG(0)))", R"(pow({},2.0f))", R"(np.power({},2.))", R"(({0:} ** 2))", R"(\left({0:}\right)^2)"},
    {2, "pow3", "pow3", R"((ARG(0)*ARG(0)*ARG(0)))", R"(pow({},3.0f))", R"(np.power({},3.))", R"(({0:} ** 3))", R"(\left({0:}\right)^3)"},
    {3, "pow4", "pow4", R"((ARG(0)*ARG(0)*ARG(0)*ARG(0)))", R"(pow({},4.0f))", R"(np.power({},4))", R"(({0:} ** 4))", R"(\left({0:}\right)^4)"},
    {4, "sqrt", "sqrt", R"(sqrt(ARG(0)))", R"(sqrt({}))", R"(np.sqrt({}))", R"(sqrt({}))", R"(\sqrt{{{}}})"},
    {0, "neg", "neg", R"((ARG(0) * -1))", R"({} * -1.0f)", R"({} * -1.)", R"({} * -1.)", R"({} \times -1.)"},
    {5, "abs", "abs", R"(abs(ARG(0)))", R"(abs({}))", R"((np.abs({}).astype(complex)))", R"(as.complex(abs({})))", R"(abs\left({}\right))"},
    {8, "ln", "log", R"(log(ARG(0)))", R"(log({}))", R"(np.log({}))", R"(log({}))", R"(log\left({}\right))"},
    {10, "log10", "log10", R"(log10(ARG(0)))", R"(log10({}))", R"(np.log10({}))", R"(log10({}))", R"(log_{{10}}\left({}\right))"},
    {16, "sin", "sin", R"(sin(ARG(0)))", R"(sin({}))", R"(np.sin({}))", R"(sin({}))", R"(sin\left({}\right))"},
    {17, "cos", "cos", R"(cos(ARG(0)))", R"(cos({}))", R"(np.cos({}))", R"(cos({}))", R"(cos\left({}\right))"},
    {18, "tan", "tan", R"(tan(ARG(0)))", R"(tan({}))", R"(np.tan({}))", R"(tan({}))", R"(tan\left({}\right))"},
    {19, "sinh", "sinh", R"(sinh(ARG(0)))", R"(sinh({}))", R"(np.sinh({}))", R"(sinh({}))", R"(sinh\left({}\right))"},
    {20, "cosh", "cosh", R"(cosh(ARG(0)))", R"(cosh({}))", R"(np.cosh({}))", R"(cosh({}))", R"(cosh\left({}\right))"},
    {21, "tanh", "tanh", R"(tanh(ARG(0)))", R"(tanh({}))", R"(np.tanh({}))", R"(tanh({}))", R"(tanh\left({}\right))"},
    {14, "sigmoidal", "sigmoidal", R"(sigmoidal(ARG(0)))", R"((1.0f/(1.0f + exp(- ({})))))", R"((1.0/(1.0 + np.exp(- ({})))))", R"((1.0/(1.0 + exp(- ({})))))", R"(sigmoidal\left({}\right))"},
    {15, "gauss", "gauss", R"(exp(-.5f*(ARG(0)*ARG(0)))/sqrt(%T%f))", R"(exp(-.5f*(({0:})*({0:})))/sqrt(%T%f))", R"(np.exp(-.5*(({0:})*({0:})))/np.sqrt(%T%))", R"(exp(-.5*(({0:})*({0:})))/sqrt(%T%))", R"(gauss\left({0:}\right))"},
    {11, "exp", "exp", R"(exp(ARG(0)))", R"(exp({}))", R"(np.exp({}))", R"(exp({}))", R"(e^{})"},
    {13, "exp10", "exp10", R"(exp10(ARG(0)))", R"(exp10({}))", R"(10**({}))", R"(10**({}))", R"(exp_{{10}}^{})"},
    {12, "exp2", "exp2", R"(exp2(ARG(0)))", R"(exp2({}))", R"(np.exp2({}))", R"(2**({}))", R"(exp_{{2}}^{})"},
    {9, "log2", "log2", R"(log2(ARG(0)))", R"(log2({0:}))", R"(np.log2({0:}))", R"(log2({0:}))", R"(log_{{2}}\left({0:}\right))"},
    {6, "mul2", "mul2", R"((ARG(0) * 2.0f))", R"({} * 2.0f)", R"({} * 2.0)", R"({} * 2.0)", R"(2\times\left({}\right))"},
    {7, "div2", "div2", R"((ARG(0) * 0.5f))", R"({} * 0.5f)", R"({} / 2.0)", R"({} / 2.0)", R"(\frac{{{}}}/{{2}})"},
    {22, "asin", "asin", R"(asin(ARG(0)))", R"(asin({}))", R"(np.arcsin({}))", R"(asin({}))", R"(arcsin\left({}\right))"},
    {23, "acos", "acos", R"(acos(ARG(0)))", R"(acos({}))", R"(np.arccos({}))", R"(acos({}))", R"(arccos\left({}\right))"},
    {24, "asinh", "asinh", R"(asinh(ARG(0)))", R"(asinh({}))", R"(np.arcsinh({}))", R"(asinh({}))", R"(arcsinh\left({}\right))"},
    {25, "acosh", "acosh", R"(acosh(ARG(0)))", R"(acosh({}))", R"(np.arccosh({}))", R"(acosh({}))", R"(arccosh\left({}\right))"},
}};

// ---- Complex binary table (arity 2); comparisons compare magnitudes except != and == ----------
inline constexpr std::array<OperationRow, 16> kComplexBinaryTable{{
    {0, "+", "add", R"((ARG(0) + ARG(1)))", R"(({} + {}))", R"(({} + {}))", R"(({} + {}))", R"(\left({} + {}\right))"},
    {1, "-", "sub", R"((ARG(0) - ARG(1)))", R"(({} - {}))", R"(({} - {}))", R"(({} - {}))", R"(\left({} - {}\right))"},
    {2, "*", "mul", R"((ARG(0) * ARG(1)))", R"({} * {})", R"({} * {})", R"({} * {})", R"({} \times {})"},
    {7, "a^b", "pow", R"(pow(ARG(0), ARG(1)))", R"(pow({}, {}))", R"(np.power({}, {}))", R"({} ** {})", R"({{{}}}^{{{}}})"},
    {3, "/", "div", R"((ARG(0) / ARG(1)))", R"(({}) / ({}))", R"(({}) / ({}))", R"(({}) / ({}))", R"(\frac{{{}}}/{{{}}})"},
    {8, "<", "less", R"(( abs(ARG(0)) < abs(ARG(1)) )?complexNum(1.0f):complexNum(0.0f))", R"((abs({}) < abs({}))?complexNum(1.0f):complexNum(0.0f))", R"(np.where(np.abs({}) < np.abs({}),complex(1.), complex(0.) ))", R"(ifelse(rep(1.,NROW(data))*(abs({}) < abs({})),as.complex(1.),as.complex(0.)))", R"(where(abs({}) < abs({}),\overline{{1}},\overline{{0}}))"},
    {9, "<=", "lessequal", R"(( abs(ARG(0)) <= abs(ARG(1)) )?complexNum(1.0f):complexNum(0.0f))", R"((abs({}) <= abs({}))?complexNum(1.0f):complexNum(0.0f))", R"(np.where(np.abs({}) <= np.abs({}),complex(1.), complex(0.) ))", R"(ifelse(rep(1.,NROW(data))*(abs({}) <= abs({})),as.complex(1.),as.complex(0.)))", R"(where(abs({}) <= abs({}),\overline{{1}},\overline{{0}}))"},
    {10, ">", "greater", R"(( abs(ARG(0)) > abs(ARG(1)) )?complexNum(1.0f):complexNum(0.0f))", R"((abs({}) > abs({}))?complexNum(1.0f):complexNum(0.0f))", R"(np.where(np.abs({}) > np.abs({}),complex(1.), complex(0.) ))", R"(ifelse(rep(1.,NROW(data))*(abs({}) > abs({})),as.complex(1.),as.complex(0.)))", R"(where(abs({}) > abs({}),\overline{{1}},\overline{{0}}))"},
    {11, ">=", "greaterequal", R"(( abs(ARG(0)) >= abs(ARG(1)) )?complexNum(1.0f):complexNum(0.0f))", R"((abs({}) >= abs({}))?complexNum(1.0f):complexNum(0.0f))", R"(np.where(np.abs({}) >= np.abs({}),complex(1.), complex(0.) ))", R"(ifelse(rep(1.,NROW(data))*(abs({}) >= abs({})),as.complex(1.),as.complex(0.)))", R"(where(abs({}) >= abs({}),\overline{{1}},\overline{{0}}))"},
    {12, "!=", "notequal", R"(( ARG(0) != ARG(1) )?complexNum(1.0f):complexNum(0.0f))", R"(({} != {})?complexNum(1.0f):complexNum(0.0f))", R"(np.where(({}) != ({}),complex(1.), complex(0.) ))", R"(ifelse(rep(1.,NROW(data))*(abs({}) != abs({})),as.complex(1.),as.complex(0.)))", R"(where(({}) != ({}),\overline{{1}},\overline{{0}}))"},
    {13, "==", "equal", R"(( ARG(0) == ARG(1) )?complexNum(1.0f):complexNum(0.0f))", R"(({} == {})?complexNum(1.0f):complexNum(0.0f))", R"(np.where(({}) == ({}),complex(1.), complex(0.) ))", R"(ifelse(rep(1.,NROW(data))*(abs({}) == abs({})),as.complex(1.),as.complex(0.)))", R"(where(({}) == ({}),\overline{{1}},\overline{{0}}))"},
    {14, "min", "min", R"(min(ARG(0), ARG(1)))", R"(min({}, {}))", R"(np.where(np.abs({0:}) <= np.abs({1:}),{0:},{1:}))", R"(ifelse(rep(1.,NROW(data))*(abs({0:}) <= abs({1:})),{0:},{1:}))", R"(min\left({},{}\right))"},
    {15, "max", "max", R"(max(ARG(0), ARG(1)))", R"(max({}, {}))", R"(np.where(np.abs({0:}) >= np.abs({1:}),{0:},{1:}))", R"(ifelse(rep(1.,NROW(data))*(abs({0:}) >= abs({1:})),{0:},{1:}))", R"(max\left({},{}\right))"},
    {4, "mean", "mean", R"(mean(ARG(0),ARG(1)))", R"( ({} + {})/2.0f )", R"(({} + {})/2.0 )", R"(({} + {})/2.0)", R"(\frac{{{}+{}}}{{2}})"},
    {5, "atan", "atan", R"(atan(ARG(0) , ARG(1)))", R"(atan({} , {}))", R"(np.arctan({} / {}))", R"(atan({} / {}))", R"(arctan(\left(\frac{{{}}}{{{}}}\right))"},
    {6, "atanh", "atanh", R"(atanh(ARG(0) , ARG(1)))", R"(atanh({} / {}))", R"(np.arctanh({} / {}))", R"(atanh({} / {}))", R"(arctanh(\left(\frac{{{}}}{{{}}}\right))"},
}};

// ---- Conditional pair (real mode, nanValue m != 0; %t% is m-1 for m > 0, m+1 for m < 0) -------
inline constexpr std::array<OperationRow, 2> kConditionalPair{{
    {-1, "", "tertiarycut", R"((ARG(0) <= %t%.0f)?ARG(1):ARG(2))", R"(({0:} <= %t%)?{1:}:{2:})", R"(np.where({0:} <= %t%, {1:}, {2:} ))", R"(ifelse(rep(1.,NROW(data))*({0:} <= %t%),{1:},{2:}))", R"(where({0:} <= %t%, {1:}, {2:} ))"},
    {-1, "", "tertiarycut", R"((ARG(0) > %t%.0f)?ARG(1):ARG(2))", R"(({0:} > %t%)?{1:}:{2:})", R"(np.where({0:} > %t%, {1:}, {2:} ))", R"(ifelse(rep(1.,NROW(data))*({0:} > %t%),{1:},{2:}))", R"(where({0:} > %t%, {1:}, {2:} ))"},
}};

// ---- Cut pairs (offered when the run hands over cut values) ----------------------------------
inline constexpr std::array<OperationRow, 2> kRealCutPair{{
    {-1, "", "tertiarycut", R"((ARG(0)<=ARG(1))?ARG(2):0.0f)", R"(({0:} <= {1:})?{2:}:0.0f)", R"(np.where({0:} <= {1:}, {2:}, 0 ))", R"(ifelse(rep(1.,NROW(data))*({0:} <= {1:}),{2:},0))", R"(where({0:} <= {1:}, {2:}, 0 ))"},
    {-1, "", "tertiarycut", R"((ARG(0)>ARG(1))?ARG(2):0.0f)", R"(({0:} > {1:})?{2:}:0.0f)", R"(np.where({0:} > {1:}, {2:}, 0 ))", R"(ifelse(rep(1.,NROW(data))*({0:} > {1:}),{2:},0))", R"(where({0:} > {1:}, {2:}, 0 ))"},
}};
// Chosen by build instead of kRealCutPair when useComplex is set. It compares magnitudes of the
// first two operands and keeps the third, or 0, on the side the row tests. Either pair occupies
// two consecutive positions, directly followed by one cut constant per cut value.
inline constexpr std::array<OperationRow, 2> kComplexCutPair{{
    {-1, "", "tertiarycut", R"((abs(ARG(0))<=abs(ARG(1)))?ARG(2):0.0f)", R"((abs({0:}) <= abs({1:}))?{2:}:0.0f)", R"(np.where(np.abs({0:}) <= np.abs({1:}), {2:}, 0 ))", R"(ifelse(rep(1.,NROW(data))*(abs({0:}) <= abs({1:})),{2:},0))", R"(where(abs({0:}) <= abs({1:}), {2:}, 0 ))"},
    {-1, "", "tertiarycut", R"((abs(ARG(0))>abs(ARG(1)))?ARG(2):0.0f)", R"((abs({0:}) > abs({1:}))?{2:}:0.0f)", R"(np.where(np.abs({0:}) > np.abs({1:}), {2:}, 0 ))", R"(ifelse(rep(1.,NROW(data))*(abs({0:}) > abs({1:})),{2:},0))", R"(where(abs({0:}) > abs({1:}), {2:}, 0 ))"},
}};

// ---- Named constants (zerothFunctions bits 0..28, offered in bit order) ------------------------
// latex empty: the LaTeX text is the constant text F itself.
struct NamedConstantRow {
  // The bit in zerothFunctions. In kNamedConstants it equals the row's index, so the walk in array
  // order is also bit order.
  int bit;
  // The check-box text that functionLabels places at this bit.
  std::string_view label;
  // Becomes the Operation's name; the rendered texts use the number, not this name.
  std::string_view name;
  // An empty string makes makeNamedConstant use the formatted number as the LaTeX text. A
  // non-empty one keeps the symbol, such as "\pi".
  std::string_view latex;
  // Formatted with errorPrecision decimals. The cuda and c texts get an "f" suffix; the python and
  // r texts stay bare.
  float value;
};

// build offers these right after the two terminals. Example: with zerothFunctions = 5 only bits 0
// and 2 pass, so ZERO takes position 2 and TWO takes position 3, and the unary rows start at
// position 4.
inline constexpr std::array<NamedConstantRow, 29> kNamedConstants{{
    {0, "0", "ZERO", "0", 0.0f},
    {1, "1", "ONE", "1", 1.0f},
    {2, "2", "TWO", "2", 2.0f},
    {3, "3", "THREE", "3", 3.0f},
    {4, "-1", "MINUSONE", "-1", -1.0f},
    {5, "-2", "MINUSTWO", "-2", -2.0f},
    {6, "-3", "MINUSTHREE", "-3", -3.0f},
    {7, "e", "E", "e", 2.7182817f},
    {8, "1/e", "INV_E", R"(\frac{1}{e})", 0.36787945f},
    {9, "ln(2)", "LN_2", "log(2)", 0.69314718f},
    {10, "log10(e)", "LOG_10_E", "log_{10}(e)", 0.43429449f},
    {11, "ln(10)", "LN_10", "log(10)", 2.3025851f},
    {12, "log10(2)", "LOG_10_2", "log_{10}(2)", 0.30103001f},
    {13, "sqrt(2)", "SQRT_2", R"(\sqrt{2})", 1.4142135f},
    {14, "sqrt(3)", "SQRT_3", R"(\sqrt{3})", 1.7320508f},
    {15, "pi", "PI", R"(\pi)", 3.1415927f},
    {16, "1/pi", "INV_PI", R"(\frac{1}{\pi})", 0.31830987f},
    {17, "2/pi", "TWO_INV_PI", R"(\frac{2}{\pi})", 0.63661975f},
    {18, "pi/2", "PI_INV_2", R"(\frac{\pi}{2})", 1.5707964f},
    {19, "pi squared", "PI_SQUARED", R"(\pi^{2})", 9.8696041f},
    {20, "pi cubed", "PI_CUBED", R"(\pi^{3})", 31.006277f},
    {21, "omega", "OMEGA", "", 0.56714326f},
    {22, "euler", "EULER", "", 0.57721567f},
    {23, "golden", "GOLDEN", "", 1.618034f},
    {24, "catalan", "CATALAN", "", 0.91596562f},
    {25, "apery", "APERY", "", 1.2020569f},
    {26, "khinsin", "KHINSHIN", "", 2.685452f},
    {27, "glaisher", "GLAISHER", "", 1.2824271f},
    {28, "mertens", "MERTENS", "", 0.2614972f},
}};

// ---- Functions dialog labels -------------------------------------------------------------------
// The 32 check-box labels of a tab, by bit; "reserved" where a bit has no entry.
inline constexpr std::string_view kReservedLabel = "reserved";
// Selects which array functionLabels and hasComplexForm consult: named constants, unary rows or
// binary rows.
enum class FunctionTab { Zeroth, Unary, Binary };

constexpr std::array<std::string_view, 32> functionLabels(FunctionTab tab) {
  std::array<std::string_view, 32> labels{};
  // Filling first leaves "reserved" at every bit that no row writes.
  labels.fill(kReservedLabel);
  if (tab == FunctionTab::Zeroth) {
    // The array is indexed directly by the row's bit, so a bit outside 0..31 would index past the
    // array.
    for (const auto& row : kNamedConstants) labels[static_cast<std::size_t>(row.bit)] = row.label;
  } else if (tab == FunctionTab::Unary) {
    for (const auto& row : kRealUnaryTable) labels[static_cast<std::size_t>(row.bit)] = row.label;
  } else {
    for (const auto& row : kRealBinaryTable) labels[static_cast<std::size_t>(row.bit)] = row.label;
  }
  return labels;
}

// Whether a bit of a tab has an entry in complex mode (the dialog greys out the others while
// "Use Complex" is ticked; named constants exist in both modes).
constexpr bool hasComplexForm(FunctionTab tab, int bit) {
  // Every named constant exists in both modes, so this is a range check over bits 0..28; bits
  // 29..31 return false.
  if (tab == FunctionTab::Zeroth) return bit >= 0 && bit <= 28;
  // A linear scan for a complex row with the same bit. Bits 26..30 (step, ceil, round, floor, not)
  // have no complex row and return false.
  if (tab == FunctionTab::Unary) {
    for (const auto& row : kComplexUnaryTable)
      if (row.bit == bit) return true;
    return false;
  }
  // Bits 16..19 (remainder, and, or, xor) have no complex binary row, so they return false and are
  // greyed out.
  for (const auto& row : kComplexBinaryTable)
    if (row.bit == bit) return true;
  return false;
}

// ---- Row -> Operation ------------------------------------------------------------------------
// Every replacement of the two markers is done here, once per table build.

// 2*pi as the gauss templates write it: fixed notation with `precision` decimals.
std::string twoPiText(int precision);

// t of the conditional pair for a missing-value marker m != 0: m-1 for m > 0, m+1 for m < 0.
std::string conditionalThreshold(std::int32_t nanValue);

// An Operation of the given arity from a row; markers replaced by twoPiText(precision) and
// `threshold`.
Operation makeOperation(const OperationRow& row, std::int32_t arity, int precision,
                        std::string_view threshold = {});

// Zero-arity entries; F = formatFixed(value, precision).
Operation makeNamedConstant(const NamedConstantRow& row, int precision);
// The name is "d" followed by position, so the first dummy value is d0. The cuda and c texts end
// in "f". The python, latex and r texts end in a space, and the c text gets a trailing space in
// the python slot.
Operation makeDummyConstant(std::size_t position, float value, int precision);
// The name is the formatted value itself. The c, python and r texts are wrapped in parentheses and
// the latex text in braces, so a negative value stays grouped inside templates such as "{} * {}".
// The device text is the bare literal.
Operation makeCutConstant(float value, int precision);

// The two constant terminals at positions 0 and 1 of every table.
Operation ephemeralTerminal();
// Its device text reads the node as an integer through AS_INT, where ephemeralTerminal reads it as
// a float through AS_FLOAT. Both terminals carry empty c, python, latex and r texts.
Operation classTerminal();

}  // namespace tessavar
