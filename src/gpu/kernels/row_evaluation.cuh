// ---------------------------------------------------------------------------------------------
// Evaluating one data row for one individual, shared by the three kernels.
//
// Needs, defined before it: NUM_HIDDEN, NUM_CLASSES, MAX_TREE_SIZE, STACK_SIZE, LEARNINGRATE,
// the stack macros (CREATE_STACK, PUSH_0..PUSH_3, POP, ARG, NODE), INTERPRETER_CORE, the value
// macros (real_values.cuh or complex_values.cuh) and the metric macros (metrics.cuh).
// No include guard: an includer that needs several metrics or both value kinds includes it
// once per combination, each time inside a namespace of its own.
// ---------------------------------------------------------------------------------------------

// prog: the individual, NUM_HIDDEN + NUM_CLASSES slots of MAX_TREE_SIZE + 1 words (word 0 the
// node count, then the nodes in prefix order). Programs are evaluated from the last node to the
// first, so an operation finds its first operand on top of the stack.
// Fills HL[0..NUM_HIDDEN-1] with hidden outputs, VL[t] with the boosted prediction of target t,
// RAWVL[t] (when not null) with the raw stage output, and *sumofrow with the sum of VL.
// Returns true ("dodgy") as soon as a program's value is NaN or not finite; the arrays are then
// only partly filled.
CUDA_CALLABLE_MEMBER static inline bool evaluateRow(const unsigned int* prog, const float* X,
                                                    const float* BoostY, unsigned int row,
                                                    unsigned int numPoints, unsigned int xDim,
                                                    float lr, VALUE_TYPE* HL, float* VL,
                                                    float* RAWVL, float* sumofrow) {
  bool isdodgy = false;
  *sumofrow = 0.0f;
  for (int cl = 0; cl < NUM_HIDDEN + NUM_CLASSES; ++cl) {
    const unsigned int* slot = prog + cl * (MAX_TREE_SIZE + 1);
    const int n = (int)slot[0];
    const unsigned int* program = slot + 1;
    CREATE_STACK
    for (int op = n - 1; op >= 0; --op) {
      switch (INDEX(NODE)) {
        INTERPRETER_CORE
        default:
          // An input variable: a data column, or for the targets of a model with hidden
          // outputs, the hidden output of the same row.
          if (NUM_HIDDEN == 0 || cl < NUM_HIDDEN) {
            PUSH_0(INPUT_VALUE(X[row * xDim + AS_INT(NODE)]))
          } else {
            PUSH_0(HL[AS_INT(NODE)])
          }
          break;
      }
    }
    const VALUE_TYPE val = POP;
    if (isnan(val) || !isfinite(val)) {
      isdodgy = true;
      break;
    }
    if (cl < NUM_HIDDEN) {
      HL[cl] = HIDDENOUTPUT(val);
    } else {
      const int t = cl - NUM_HIDDEN;
      const float dt = DELTA_METRIC(lr, BoostY[numPoints * t + row], REAL_PART(val));
      *sumofrow += dt;
      VL[t] = dt;
      if (RAWVL) RAWVL[t] = RAWOUTPUT(LEARNINGRATE, REAL_PART(val));
    }
  }
  return isdodgy;
}
