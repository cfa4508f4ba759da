/*
 * Maps core errors onto the interface error and renders any interface error as display text.
 * ffi_error_from_core moves the four string fields over and casts the kind by its number, so it
 * relies on both enums sharing the order of their first eleven kinds. format_ffi_error switches on
 * the kind and reads only the fields that variant uses.
 */
#include "engine/ffi_error.h"

#include "value/text_format.h"

namespace vekdb::engine {

namespace {

using Kind = FfiVekError::Kind;

}  // namespace

FfiVekError ffi_error_from_core(value::CoreError error) {
  // The eleven core kinds are the first eleven interface kinds, in the same order.
  FfiVekError out;
  // The cast goes through the numeric index: the core kind at position n becomes the interface
  // kind at position n. Reordering or inserting a kind in either enum changes this mapping with no
  // compile error.
  out.kind = static_cast<Kind>(static_cast<std::uint8_t>(error.kind));
  // All four fields are moved whatever the kind; the error passed in by value is left with
  // moved-from strings.
  out.table = std::move(error.table);
  out.message = std::move(error.message);
  out.path = std::move(error.path);
  out.key = std::move(error.key);
  return out;
}

std::string format_ffi_error(const FfiVekError& e) {
  using value::fmt;
  switch (e.kind) {
    case Kind::Backend:
      return fmt("Storage backend error: {}", e.message);
    case Kind::TableNotFound:
      return fmt("Table not found: {}", e.table);
    case Kind::NotFound:
      return "Entity or key not found";
    case Kind::Encoding:
      return fmt("Encoding/decoding error: {}", e.message);
    case Kind::ReservedTableName:
      return fmt("Reserved table name '{}'", e.table);
    case Kind::DatabaseLocked:
      return fmt("Database '{}' is already open by another handle or process", e.path);
    case Kind::DuplicateKey:
      return fmt("Duplicate primary key {} in table '{}'", e.key, e.table);
    case Kind::SchemaMismatch:
      return fmt("Schema mismatch in table '{}': {}", e.table, e.message);
    case Kind::ConstraintViolation:
      return fmt("Constraint violation in table '{}': {}", e.table, e.message);
    case Kind::Corruption:
      return fmt("Data corruption detected: {}", e.message);
    case Kind::InvalidQuery:
      return fmt("Invalid query: {}", e.message);
    case Kind::DatabaseClosed:
      return "The database has been closed";
    case Kind::TransactionInProgress:
      return "A transaction is open on this database; use it, or commit/roll it back first";
    case Kind::TransactionClosed:
      return "The transaction has already been committed or rolled back";
    case Kind::TransactionAborted:
      return fmt("An earlier operation in this transaction failed; roll it back: {}", e.message);
    case Kind::InvalidArgument:
      return fmt("Invalid argument: {}", e.message);
  }
  // Reached only for a kind value outside the sixteen variants, which only a cast can produce; it
  // yields an empty string.
  return {};
}

}  // namespace vekdb::engine
