// ---------------------------------------------------------------------------------------------
// The three entry points. Blocks are exactly 1024 threads: PE has 1024 elements and the
// reduction assumes that size.
//
// Arguments (device pointers, in this order): settings [0] POP_SIZE, [1] NUM_POINTS, [2] X_DIM;
// pop (individuals of NUM_HIDDEN + NUM_CLASSES slots); X[row * X_DIM + column];
// Y[NUM_POINTS * target + row]; BoostY (as Y); E (results); V (quorvexdelta only).
// ---------------------------------------------------------------------------------------------

#define PROGRAM_WORDS ((NUM_HIDDEN + NUM_CLASSES) * (MAX_TREE_SIZE + 1))

// Thread nthrowid of a scoring block sums the errors of rows nthrowid, nthrowid + 1024, ... into
// PE[nthrowid]; a row with a non-finite output, or a non-finite running sum, counts MAX_FLOAT.
__device__ static inline void sumRowErrors(const unsigned int* prog, const float* X,
                                           const float* Y, const float* BoostY,
                                           const float* weights, unsigned int numPoints,
                                           unsigned int xDim, float lr, float* PE) {
  const unsigned int nthrowid = threadIdx.x;
  const unsigned int iters = (unsigned int)ceilf((float)numPoints / 1024.0f);
  for (unsigned int iter = 0; iter < iters; ++iter) {
    const unsigned int r = iter * 1024 + nthrowid;
    if (r < numPoints) {
      VALUE_TYPE HL[NUM_HIDDEN + 1];
      float VL[NUM_CLASSES + 1];
      float sumofrow;
      const bool isdodgy =
          evaluateRow(prog, X, BoostY, r, numPoints, xDim, lr, HL, VL, nullptr, &sumofrow);
      if (!NORMALIZEROWS) sumofrow = 1.0f;
      for (int t = 0; t < NUM_CLASSES; ++t) {
        if (isdodgy) {
          PE[nthrowid] = MAX_FLOAT;
          break;
        }
        PE[nthrowid] += ERROR_METRIC(VL[t] / sumofrow, Y[numPoints * t + r], weights[t]);
        if (isnan(PE[nthrowid]) || !isfinite(PE[nthrowid])) {
          PE[nthrowid] = MAX_FLOAT;
          break;
        }
      }
    }
    if (isnan(PE[nthrowid]) || !isfinite(PE[nthrowid])) break;
  }
}

// Tree reduction of the block's 1024 partial sums; every thread of the block must call it.
// Thread 0 writes the mean error of block b.
__device__ static inline void reduceBlockError(float* PE, float* E, unsigned int b, unsigned int numPoints) {
  const unsigned int nthrowid = threadIdx.x;
  for (unsigned int s = 512; s > 0; s >>= 1) {
    __syncthreads();
    if (nthrowid < s && nthrowid + s < 1024) PE[nthrowid] += PE[nthrowid + s];
  }
  if (nthrowid == 0) E[b] = (isnan(PE[0]) || !isfinite(PE[0])) ? MAX_FLOAT : PE[0] / numPoints;
}

// Mean error of every individual of a population: block b scores individual b.
extern "C" __global__ void quorvexerror(const unsigned int* settings, const unsigned int* pop,
                                        const float* X, const float* Y, const float* BoostY,
                                        float* E) {
  const static float WEIGHTS[NUM_CLASSES] = {XXX_001};
  __shared__ unsigned int prog[PROGRAM_WORDS];
  __shared__ float PE[1024];
  __shared__ unsigned int POP_SIZE, NUM_POINTS, X_DIM;

  const unsigned int b = blockIdx.x;
  const unsigned int nthrowid = threadIdx.x;
  PE[nthrowid] = 0.0f;
  if (nthrowid == 0) {
    POP_SIZE = settings[0];
    NUM_POINTS = settings[1];
    X_DIM = settings[2];
    if (b < POP_SIZE)
      for (unsigned int w = 0; w < PROGRAM_WORDS; ++w) prog[w] = pop[b * PROGRAM_WORDS + w];
  }
  __syncthreads();

  if (b < POP_SIZE) sumRowErrors(prog, X, Y, BoostY, WEIGHTS, NUM_POINTS, X_DIM, LEARNINGRATE, PE);
  reduceBlockError(PE, E, b, NUM_POINTS);
}

// Per-row residuals (prediction minus target) into E and raw stage outputs into V for one
// individual: thread id = block * 1024 + thread is the row; k = id + NUM_POINTS * target.
extern "C" __global__ void quorvexdelta(const unsigned int* settings, const unsigned int* pop,
                                        const float* X, const float* Y, const float* BoostY,
                                        float* E, float* V) {
  __shared__ unsigned int prog[PROGRAM_WORDS];
  const unsigned int id = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned int NUM_POINTS = settings[1];
  const unsigned int X_DIM = settings[2];
  if (threadIdx.x == 0)
    for (unsigned int w = 0; w < PROGRAM_WORDS; ++w) prog[w] = pop[w];
  __syncthreads();

  if (id < NUM_POINTS) {
    VALUE_TYPE HL[NUM_HIDDEN + 1];
    float VL[NUM_CLASSES + 1];
    float RAWVL[NUM_CLASSES + 1];
    float sumofrow;
    const bool isdodgy = evaluateRow(prog, X, BoostY, id, NUM_POINTS, X_DIM, LEARNINGRATE, HL, VL,
                                     RAWVL, &sumofrow);
    if (!NORMALIZEROWS) sumofrow = 1.0f;
    for (int t = 0; t < NUM_CLASSES; ++t) {
      const unsigned int k = id + NUM_POINTS * t;
      if (isdodgy) {
        V[k] = MAX_FLOAT;
        E[k] = MAX_FLOAT;
      } else {
        V[k] = RAWVL[t];
        E[k] = VL[t] / sumofrow - Y[k];
      }
    }
  }
}

// Mean error of one individual under a sweep of learning rates: block b uses
// LEARNINGRATE * (1 - b / (POP_SIZE - 1)), from the full rate down to 0. A single step
// uses the full rate.
extern "C" __global__ void quorvexoptimize(const unsigned int* settings, const unsigned int* pop,
                                           const float* X, const float* Y, const float* BoostY,
                                           float* E) {
  const static float WEIGHTS[NUM_CLASSES] = {XXX_001};
  __shared__ unsigned int prog[PROGRAM_WORDS];
  __shared__ float PE[1024];
  __shared__ unsigned int POP_SIZE, NUM_POINTS, X_DIM;
  __shared__ float blockRate;

  const unsigned int b = blockIdx.x;
  const unsigned int nthrowid = threadIdx.x;
  PE[nthrowid] = 0.0f;
  if (nthrowid == 0) {
    POP_SIZE = settings[0];
    NUM_POINTS = settings[1];
    X_DIM = settings[2];
    for (unsigned int w = 0; w < PROGRAM_WORDS; ++w) prog[w] = pop[w];
    if (POP_SIZE > 1) {
      const float pert = (float)b / (float)(POP_SIZE - 1);
      blockRate = LEARNINGRATE * (1.0f - pert);
    } else {
      blockRate = LEARNINGRATE;
    }
  }
  __syncthreads();

  if (b < POP_SIZE) sumRowErrors(prog, X, Y, BoostY, WEIGHTS, NUM_POINTS, X_DIM, blockRate, PE);
  reduceBlockError(PE, E, b, NUM_POINTS);
}
