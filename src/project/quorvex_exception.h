#pragma once
// The system's exception: one message line naming the failed step or rule
// ("X Allocation Failed", "nvrtcCompileProgram", "Please add some functions").
// The engine thread writes the text to the log and ends the run with "Stopped".
#include <stdexcept>
#include <string>

namespace tessavar {

class quorvexexception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tessavar
