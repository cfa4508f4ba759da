// VekDbEngine: one open database, the object behind an engine handle of the exported interface.
//
// Its constructors and methods are declared from the method table (method_table.h), one member per
// row, with the lifted arguments by value and BodyResult<result> as the result; the exported
// functions (exports.cc) lift the arguments, call the member and lower what it returns. A member
// reports a failure of the method as an FfiVekError and an internal failure by throwing (call
// status 2). The bodies live in engine.cc (lifecycle and query languages), engine_relational.cc,
// engine_graph.cc and engine_search.cc.
#pragma once

#include "ffi/method_table.h"

namespace vekdb::ffi {

class VekDbEngine final : public Object {
 public:
  VekDbEngine() = default;

  VEKDB_FFI_ENGINE_CONSTRUCTORS(VEKDB_FFI_DECLARE_CONSTRUCTOR)
  VEKDB_FFI_ENGINE_METHODS(VEKDB_FFI_DECLARE_METHOD)
};

// Ends a body whose subsystem does not exist yet: an internal failure (call status 2) with the
// text "method '{}' is not available yet" ("constructor '{}' ..." for a constructor).
[[noreturn]] void method_not_available(std::string_view method);
[[noreturn]] void constructor_not_available(std::string_view constructor);

}  // namespace vekdb::ffi
