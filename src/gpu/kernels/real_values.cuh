// ---------------------------------------------------------------------------------------------
// Values of the real interpreter: 32-bit floats.
// VALUE_TYPE, VALUE_TANH, REAL_PART and INPUT_VALUE let the metric block and the row evaluation
// serve real and complex programs alike. No include guard: an includer may switch between this
// file and complex_values.cuh after #undef-ing the names defined here.
// ---------------------------------------------------------------------------------------------
#define PUSH_0( value ) stack[++stack_top] = float(value);
#define CREATE_STACK float stack[STACK_SIZE]; int stack_top = -1;
#define VALUE_TYPE float
#define VALUE_TANH(x) tanhf(x)
#define REAL_PART(x) (x)
#define INPUT_VALUE(x) (x)
