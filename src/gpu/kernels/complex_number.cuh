// ---------------------------------------------------------------------------------------------
// Complex numbers for the complex interpreter. The complex function table's device texts call
// the same names as the real one (sqrt, log, tanh, min, ...), and these overloads take
// complexNum, so one interpreter design serves both modes. Single precision unless noted.
// Every function is static inline and CUDA_CALLABLE_MEMBER (__device__ under CUDA, nothing on
// the host), so the processor backend compiles the very same text.
// ---------------------------------------------------------------------------------------------
#ifndef TESSAVAR_COMPLEX_NUMBER
#define TESSAVAR_COMPLEX_NUMBER

#ifndef CUDA_CALLABLE_MEMBER
#if defined(__CUDACC__) || defined(__CUDACC_RTC__)
#define CUDA_CALLABLE_MEMBER __device__
#else
#define CUDA_CALLABLE_MEMBER
#endif
#endif

#if defined(__CUDACC__) || defined(__CUDACC_RTC__)
// A table uses only some of the overloads; the compiler log stays free of unused-function notes.
#pragma nv_diag_suppress 177
#endif

typedef struct complex {
  float imag;
  float real;
  CUDA_CALLABLE_MEMBER complex() : imag(0.0f), real(0.0f) {}
  // Also converts floats and integers implicitly, so "ARG(0) * -1", "-.5f * c" and the
  // non-finite guard value (which becomes (NaN, 0)) work in mixed expressions.
  CUDA_CALLABLE_MEMBER complex(float re) : imag(0.0f), real(re) {}
  CUDA_CALLABLE_MEMBER complex(float re, float im) : imag(im), real(re) {}
  CUDA_CALLABLE_MEMBER complex(const complex& other) : imag(other.imag), real(other.real) {}
  CUDA_CALLABLE_MEMBER complex& operator=(const complex& other) {
    imag = other.imag;
    real = other.real;
    return *this;
  }
} complexNum;

// --- tests and basic operations --------------------------------------------------------------
CUDA_CALLABLE_MEMBER static inline bool isnan(const complexNum& c) {
  return isnan(c.real) || isnan(c.imag);
}
CUDA_CALLABLE_MEMBER static inline bool isfinite(const complexNum& c) {
  return isfinite(c.real) && isfinite(c.imag);
}
CUDA_CALLABLE_MEMBER static inline complexNum conj(const complexNum& c) {
  return complexNum(c.real, -c.imag);
}
CUDA_CALLABLE_MEMBER static inline complexNum operator-(const complexNum& c) {
  return complexNum(-c.real, -c.imag);
}
CUDA_CALLABLE_MEMBER static inline complexNum operator+(const complexNum& c, const complexNum& d) {
  return complexNum(c.real + d.real, c.imag + d.imag);
}
CUDA_CALLABLE_MEMBER static inline complexNum operator-(const complexNum& c, const complexNum& d) {
  return complexNum(c.real - d.real, c.imag - d.imag);
}
CUDA_CALLABLE_MEMBER static inline complexNum operator*(const complexNum& c, const complexNum& d) {
  return complexNum(c.real * d.real - c.imag * d.imag, c.real * d.imag + c.imag * d.real);
}
// Smith's method in double precision: no overflow from squaring the divisor's parts.
CUDA_CALLABLE_MEMBER static inline complexNum operator/(const complexNum& c, const complexNum& d) {
  const double x = c.real, y = c.imag, u = d.real, v = d.imag;
  if (fabs(v) <= fabs(u)) {
    const double r = v / u;
    const double den = u + v * r;
    return complexNum((float)((x + r * y) / den), (float)((y - r * x) / den));
  }
  const double r = u / v;
  const double den = u * r + v;
  return complexNum((float)((x * r + y) / den), (float)((y * r - x) / den));
}
CUDA_CALLABLE_MEMBER static inline float abs(const complexNum& c) {
  return sqrtf(c.real * c.real + c.imag * c.imag);
}
CUDA_CALLABLE_MEMBER static inline bool operator==(const complexNum& c, const complexNum& d) {
  return c.real == d.real && c.imag == d.imag;
}
CUDA_CALLABLE_MEMBER static inline bool operator!=(const complexNum& c, const complexNum& d) {
  return c.real != d.real || c.imag != d.imag;
}
// Equal magnitudes pick the first operand.
CUDA_CALLABLE_MEMBER static inline complexNum min(const complexNum& c, const complexNum& d) {
  return abs(c) <= abs(d) ? c : d;
}
CUDA_CALLABLE_MEMBER static inline complexNum max(const complexNum& c, const complexNum& d) {
  return abs(c) >= abs(d) ? c : d;
}
// Comparisons of magnitudes, as (1, 0) or (0, 0).
CUDA_CALLABLE_MEMBER static inline complexNum operator<(const complexNum& c, const complexNum& d) {
  return abs(c) < abs(d) ? complexNum(1.0f) : complexNum(0.0f);
}
CUDA_CALLABLE_MEMBER static inline complexNum operator<=(const complexNum& c, const complexNum& d) {
  return abs(c) <= abs(d) ? complexNum(1.0f) : complexNum(0.0f);
}
CUDA_CALLABLE_MEMBER static inline complexNum operator>(const complexNum& c, const complexNum& d) {
  return abs(c) > abs(d) ? complexNum(1.0f) : complexNum(0.0f);
}
CUDA_CALLABLE_MEMBER static inline complexNum operator>=(const complexNum& c, const complexNum& d) {
  return abs(c) >= abs(d) ? complexNum(1.0f) : complexNum(0.0f);
}
CUDA_CALLABLE_MEMBER static inline complexNum mean(const complexNum& c, const complexNum& d) {
  return complexNum((c.real + d.real) / 2.0f, (c.imag + d.imag) / 2.0f);
}
CUDA_CALLABLE_MEMBER static inline complexNum mul2(const complexNum& c) {
  return complexNum(2.0f * c.real, 2.0f * c.imag);
}
CUDA_CALLABLE_MEMBER static inline complexNum div2(const complexNum& c) {
  return complexNum(c.real / 2.0f, c.imag / 2.0f);
}
CUDA_CALLABLE_MEMBER static inline complexNum pow2(const complexNum& c) { return c * c; }
CUDA_CALLABLE_MEMBER static inline complexNum pow3(const complexNum& c) { return c * c * c; }
CUDA_CALLABLE_MEMBER static inline complexNum pow4(const complexNum& c) { return c * c * c * c; }
CUDA_CALLABLE_MEMBER static inline complexNum complexconj(const complexNum& c) { return c * conj(c); }

// --- exponential and logarithm ---------------------------------------------------------------
CUDA_CALLABLE_MEMBER static inline complexNum exp(const complexNum& c) {
  const float e = expf(c.real);
  return complexNum(e * cosf(c.imag), e * sinf(c.imag));
}
CUDA_CALLABLE_MEMBER static inline complexNum log(const complexNum& c) {
  return complexNum(logf(abs(c)), atan2f(c.imag, c.real));
}
CUDA_CALLABLE_MEMBER static inline complexNum log10(const complexNum& c) {
  const float ln10 = logf(10.0f);
  return complexNum(logf(abs(c)) / ln10, atan2f(c.imag, c.real) / ln10);
}
CUDA_CALLABLE_MEMBER static inline complexNum log2(const complexNum& c) {
  const float ln2 = logf(2.0f);
  return complexNum(logf(abs(c)) / ln2, atan2f(c.imag, c.real) / ln2);
}
CUDA_CALLABLE_MEMBER static inline complexNum exp10(const complexNum& c) {
  const float ln10 = logf(10.0f);
  return exp(complexNum(c.real * ln10, c.imag * ln10));
}
CUDA_CALLABLE_MEMBER static inline complexNum exp2(const complexNum& c) {
  const float ln2 = logf(2.0f);
  return exp(complexNum(c.real * ln2, c.imag * ln2));
}
CUDA_CALLABLE_MEMBER static inline complexNum pow(const complexNum& a, const complexNum& b) {
  return exp(b * log(a));
}
CUDA_CALLABLE_MEMBER static inline complexNum sqrt(const complexNum& c) {
  const float magnitude = abs(c);
  if (magnitude == 0.0f) return complexNum(0.0f, 0.0f);
  const float root = sqrtf(magnitude);
  const float half = atan2f(c.imag, c.real) / 2.0f;
  return complexNum(root * cosf(half), root * sinf(half));
}

// --- trigonometric and hyperbolic ------------------------------------------------------------
CUDA_CALLABLE_MEMBER static inline complexNum sin(const complexNum& c) {
  return complexNum(sinf(c.real) * coshf(c.imag), cosf(c.real) * sinhf(c.imag));
}
CUDA_CALLABLE_MEMBER static inline complexNum cos(const complexNum& c) {
  return complexNum(cosf(c.real) * coshf(c.imag), -sinf(c.real) * sinhf(c.imag));
}
CUDA_CALLABLE_MEMBER static inline complexNum tan(const complexNum& c) {
  const float den = coshf(2.0f * c.imag) + cosf(2.0f * c.real);
  return complexNum(sinf(2.0f * c.real) / den, sinhf(2.0f * c.imag) / den);
}
CUDA_CALLABLE_MEMBER static inline complexNum sinh(const complexNum& c) {
  return (exp(c) - exp(-c)) / complexNum(2.0f, 0.0f);
}
CUDA_CALLABLE_MEMBER static inline complexNum cosh(const complexNum& c) {
  return (exp(c) + exp(-c)) / complexNum(2.0f, 0.0f);
}
CUDA_CALLABLE_MEMBER static inline complexNum tanh(const complexNum& c) { return sinh(c) / cosh(c); }
CUDA_CALLABLE_MEMBER static inline complexNum asinh(const complexNum& c) {
  return log(c + sqrt(c * c + complexNum(1.0f)));
}
CUDA_CALLABLE_MEMBER static inline complexNum asin(const complexNum& c) {
  const complexNum t = asinh(complexNum(-c.imag, c.real));
  return complexNum(t.imag, -t.real);
}
CUDA_CALLABLE_MEMBER static inline complexNum acos(const complexNum& c) {
  const complexNum t = asin(c);
  return complexNum((float)1.5707963267948966 - t.real, -t.imag);
}
CUDA_CALLABLE_MEMBER static inline complexNum acosh(const complexNum& c) {
  return complexNum(2.0f) * log(sqrt(complexNum(0.5f) * (c + complexNum(1.0f))) +
                                sqrt(complexNum(0.5f) * (c - complexNum(1.0f))));
}
// Double precision, so the quotient n / m keeps its digits near the branch points.
CUDA_CALLABLE_MEMBER static inline complexNum atan(const complexNum& c) {
  const double x = c.real, y = c.imag;
  const double r2 = x * x;
  const double w = 1.0 - r2 - y * y;
  const double n = r2 + (y + 1.0) * (y + 1.0);
  const double m = r2 + (y - 1.0) * (y - 1.0);
  return complexNum((float)(0.5 * atan2(2.0 * x, w)), (float)(0.25 * log(n / m)));
}
CUDA_CALLABLE_MEMBER static inline complexNum atan(const complexNum& c, const complexNum& d) {
  return atan(c / d);
}
CUDA_CALLABLE_MEMBER static inline complexNum atanh(const complexNum& c) {
  const double x = c.real, y = c.imag;
  const double i2 = y * y;
  const double w = 1.0 - i2 - x * x;
  const double n = i2 + (1.0 + x) * (1.0 + x);
  const double m = i2 + (1.0 - x) * (1.0 - x);
  return complexNum((float)(0.25 * (log(n) - log(m))), (float)(0.5 * atan2(2.0 * y, w)));
}
CUDA_CALLABLE_MEMBER static inline complexNum atanh(const complexNum& c, const complexNum& d) {
  return atanh(c / d);
}
CUDA_CALLABLE_MEMBER static inline complexNum sigmoidal(const complexNum& c) {
  return complexNum(1.0f, 0.0f) / (complexNum(1.0f, 0.0f) + exp(-c));
}
CUDA_CALLABLE_MEMBER static inline complexNum guass(const complexNum& c) { return exp(-(c * c)); }

#endif  // TESSAVAR_COMPLEX_NUMBER
