// FfiVekError: the one error of the exported interface, and FfiResult<T>, the value-or-error of
// every constructor and method body.
//
// The sixteen variants keep their order (the wire index is the position plus one): the eleven core
// errors of value::CoreError in the same order with the same fields, then the five the interface
// and the transaction object raise. Every field is a string. Its wire form is in
// ffi/ffi_error_wire.h.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "value/core_error.h"

namespace vekdb::engine {

// X(variant, (field)...), in wire order. The display texts are in ffi_error.cc.
#define VEKDB_FFI_ERROR_VARIANTS(X)          \
  X(Backend, (message))                      \
  X(TableNotFound, (table))                  \
  X(NotFound)                                \
  X(Encoding, (message))                     \
  X(ReservedTableName, (table))              \
  X(DatabaseLocked, (path))                  \
  X(DuplicateKey, (table), (key))            \
  X(SchemaMismatch, (table), (message))      \
  X(ConstraintViolation, (table), (message)) \
  X(Corruption, (message))                   \
  X(InvalidQuery, (message))                 \
  X(DatabaseClosed)                          \
  X(TransactionInProgress)                   \
  X(TransactionClosed)                       \
  X(TransactionAborted, (message))           \
  X(InvalidArgument, (message))

struct FfiVekError {
#define VEKDB_FFI_ERROR_KIND(variant, ...) variant,
  enum class Kind : std::uint8_t { VEKDB_FFI_ERROR_VARIANTS(VEKDB_FFI_ERROR_KIND) };
#undef VEKDB_FFI_ERROR_KIND

  Kind kind = Kind::NotFound;
  // Each variant uses only the fields listed for it; the others stay empty.
  std::string table;
  std::string message;
  std::string path;
  std::string key;

  static FfiVekError of(Kind kind) {
    FfiVekError e;
    e.kind = kind;
    return e;
  }
  static FfiVekError invalid_argument(std::string message) {
    FfiVekError e = of(Kind::InvalidArgument);
    e.message = std::move(message);
    return e;
  }
  static FfiVekError transaction_aborted(std::string message) {
    FfiVekError e = of(Kind::TransactionAborted);
    e.message = std::move(message);
    return e;
  }

  friend bool operator==(const FfiVekError&, const FfiVekError&) = default;
};

template <class T>
using FfiResult = std::expected<T, FfiVekError>;

inline std::unexpected<FfiVekError> ffi_fail(FfiVekError e) {
  return std::unexpected<FfiVekError>(std::move(e));
}

// The core error moved onto the variant of the same index, fields unchanged.
FfiVekError ffi_error_from_core(value::CoreError error);

// The display text: "Storage backend error: {}", "Entity or key not found", ...
std::string format_ffi_error(const FfiVekError& error);

}  // namespace vekdb::engine
