// InternalFailure: a failed internal check or broken invariant, thrown by the engine or the
// interface; the scaffolding turns it into call status 2 with its text.
#pragma once

#include <stdexcept>

namespace vekdb::engine {

class InternalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vekdb::engine
