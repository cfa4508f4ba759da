/*
 * Builds CoreError values and renders them as display text. Each factory starts from make, which
 * sets only the kind, then fills just the fields that kind uses. The other fields stay empty
 * strings, so defaulted equality compares only meaningful data. fmt_core_error switches on the
 * kind and reads only those same fields.
 */
#include "value/core_error.h"

#include "value/text_format.h"
#include <utility>

namespace vekdb::value {

namespace {

// A CoreError with only its kind set; every string field is left empty for the factory to fill.
CoreError make(CoreError::Kind kind) {
  CoreError e;
  e.kind = kind;
  return e;
}

// Joins kReservedTableNames in their declared order with ", " placed before each name but the
// first, giving "nodes, edges, adj_out, ..." for the message.
std::string reserved_list() {
  std::string out;
  for (const char* name : kReservedTableNames) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

CoreError CoreError::backend(std::string message) {
  CoreError e = make(Kind::Backend);
  e.message = std::move(message);
  return e;
}
CoreError CoreError::table_not_found(std::string table) {
  CoreError e = make(Kind::TableNotFound);
  e.table = std::move(table);
  return e;
}
// Carries no fields, so any two NotFound errors compare equal.
CoreError CoreError::not_found() { return make(Kind::NotFound); }
CoreError CoreError::encoding(std::string message) {
  CoreError e = make(Kind::Encoding);
  e.message = std::move(message);
  return e;
}
CoreError CoreError::reserved_table_name(std::string table) {
  CoreError e = make(Kind::ReservedTableName);
  e.table = std::move(table);
  return e;
}
CoreError CoreError::database_locked(std::string path) {
  CoreError e = make(Kind::DatabaseLocked);
  e.path = std::move(path);
  return e;
}
CoreError CoreError::duplicate_key(std::string table, std::string key) {
  CoreError e = make(Kind::DuplicateKey);
  e.table = std::move(table);
  e.key = std::move(key);
  return e;
}
CoreError CoreError::schema_mismatch(std::string table, std::string message) {
  CoreError e = make(Kind::SchemaMismatch);
  e.table = std::move(table);
  e.message = std::move(message);
  return e;
}
CoreError CoreError::constraint_violation(std::string table, std::string message) {
  CoreError e = make(Kind::ConstraintViolation);
  e.table = std::move(table);
  e.message = std::move(message);
  return e;
}
CoreError CoreError::corruption(std::string message) {
  CoreError e = make(Kind::Corruption);
  e.message = std::move(message);
  return e;
}
CoreError CoreError::invalid_query(std::string message) {
  CoreError e = make(Kind::InvalidQuery);
  e.message = std::move(message);
  return e;
}

// Each case reads only the fields its kind's factory sets; a field it leaves out may still be set
// on a hand-built error but is not shown.
std::string fmt_core_error(const CoreError& e) {
  using K = CoreError::Kind;
  switch (e.kind) {
    case K::Backend: return fmt("storage backend error: {}", e.message);
    case K::TableNotFound: return fmt("table not found: {}", e.table);
    case K::NotFound: return "key not found";
    case K::Encoding: return fmt("encoding error: {}", e.message);
    case K::ReservedTableName:
      // The rejected name is quoted, followed by every reserved name, so the message shows which
      // names to avoid.
      return fmt("table name '{}' is reserved for vekdb-core's internal use (one of: {})",
                         e.table, reserved_list());
    case K::DatabaseLocked:
      return fmt("database '{}' is already open by another handle or process", e.path);
    case K::DuplicateKey: return fmt("duplicate primary key {} in table '{}'", e.key, e.table);
    case K::SchemaMismatch: return fmt("schema mismatch in table '{}': {}", e.table, e.message);
    case K::ConstraintViolation:
      return fmt("constraint violation in table '{}': {}", e.table, e.message);
    case K::Corruption: return fmt("data corruption detected: {}", e.message);
    case K::InvalidQuery: return fmt("invalid query: {}", e.message);
  }
  // Reached only for a kind value outside the eleven enumerators, since every enumerator's case
  // returns.
  return "unknown error";
}

}  // namespace vekdb::value
