// ---------------------------------------------------------------------------------------------
// Values of the complex interpreter: complexNum (complex_number.cuh must come first).
// An input equal to the data's missing-value marker enters a program as the imaginary unit.
// No include guard; see real_values.cuh.
// ---------------------------------------------------------------------------------------------
#define PUSH_0( value ) stack[++stack_top] = complexNum(value);
#define CREATE_STACK complexNum stack[STACK_SIZE]; int stack_top = -1;
#define VALUE_TYPE complexNum
#define VALUE_TANH(x) tanh(x)
#define REAL_PART(x) ((x).real)
#ifdef MISSING
#define INPUT_VALUE(x) (MISSING(x) ? complexNum(0.0f, 1.0f) : complexNum(x))
#else
#define INPUT_VALUE(x) complexNum(x)
#endif
