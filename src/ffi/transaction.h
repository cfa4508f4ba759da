// VekDbTransaction: one explicit write transaction, the object behind a transaction handle of the
// exported interface, created by VekDbEngine::begin_transaction.
//
// Its methods are declared from the method table (method_table.h), one member per row, like those
// of VekDbEngine (engine.h); the bodies live in transaction.cc.
#pragma once

#include "ffi/method_table.h"

namespace vekdb::ffi {

class VekDbTransaction final : public Object {
 public:
  VekDbTransaction() = default;

  VEKDB_FFI_TRANSACTION_METHODS(VEKDB_FFI_DECLARE_METHOD)
};

}  // namespace vekdb::ffi
