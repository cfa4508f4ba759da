// FfiVekError: the one error of the exported interface, and FfiResult<T>, the value-or-error of
// every constructor and method body.
//
// The sixteen variants keep their order (the wire index is the position plus one): the eleven core
// errors of value::CoreError in the same order with the same fields, then the five the interface
// and the transaction object raise. Every field is a string. It is only ever written (call status
// 1): the wire index as i32, then the variant's fields in order as strings.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "ffi/for_each.h"
#include "ffi/wire_types.h"
#include "value/core_error.h"

namespace vekdb::ffi {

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

template <>
struct Wire<FfiVekError> {
  static void write(WireWriter& w, const FfiVekError& e);
  static constexpr void describe(DescSink& s) {
    s.byte(desc::kTypeEnum);
    s.name(module_path::kError);
    s.name("FfiVekError");
  }
  static constexpr void describe_declaration(DescSink& s);
};

#define VEKDB_FFI_ERROR_FIELD_COUNT(field) +1
#define VEKDB_FFI_ERROR_FIELD_DESCRIBE(field) describe_field<std::string, NoDefault>(s, #field, "");
#define VEKDB_FFI_ERROR_VARIANT_COUNT(variant, ...) +1
#define VEKDB_FFI_ERROR_VARIANT_DESCRIBE(variant, ...)                                             \
  describe_variant_begin(s, #variant, 0 VEKDB_FOR_EACH(VEKDB_FFI_ERROR_FIELD_COUNT, __VA_ARGS__)); \
  VEKDB_FOR_EACH(VEKDB_FFI_ERROR_FIELD_DESCRIBE, __VA_ARGS__)                                      \
  s.doc("");

constexpr void Wire<FfiVekError>::describe_declaration(DescSink& s) {
  describe_enum_begin(s, module_path::kError, "FfiVekError", true,
                      0 VEKDB_FFI_ERROR_VARIANTS(VEKDB_FFI_ERROR_VARIANT_COUNT));
  VEKDB_FFI_ERROR_VARIANTS(VEKDB_FFI_ERROR_VARIANT_DESCRIBE)
  describe_enum_end(s, "");
}

}  // namespace vekdb::ffi
