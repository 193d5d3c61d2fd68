#include "engine/run_state.h"

#include "data/feature_selector.h"
#include "engine/output_evolver.h"
#include "gpu/evaluators.h"

namespace tessavar {

// Out of line: the owned evolvers, selector and evaluators are complete only here.
RunState::RunState() = default;
RunState::~RunState() = default;

}  // namespace tessavar
