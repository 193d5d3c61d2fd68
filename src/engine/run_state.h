#pragma once
// Everything a run sets up, uses and tears down; a member of RunContext.

namespace tessavar {

struct RunState {};

}  // namespace tessavar
