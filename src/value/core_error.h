// CoreError: the error of every fallible core operation, and Result<T>, the value-or-error that
// every such operation returns.
//
// The eleven kinds keep their order: the exported interface maps each onto the interface error of
// the same index. Each kind uses only the fields its factory sets; the others stay empty.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace vekdb::value {

struct CoreError {
  enum class Kind : std::uint8_t {
    Backend,              // message
    TableNotFound,        // table
    NotFound,             // no fields
    Encoding,             // message
    ReservedTableName,    // table
    DatabaseLocked,       // path
    DuplicateKey,         // table, key
    SchemaMismatch,       // table, message
    ConstraintViolation,  // table, message
    Corruption,           // message
    InvalidQuery,         // message
  };

  Kind kind = Kind::NotFound;
  std::string table;
  std::string message;
  std::string path;
  std::string key;

  static CoreError backend(std::string message);
  static CoreError table_not_found(std::string table);
  static CoreError not_found();
  static CoreError encoding(std::string message);
  static CoreError reserved_table_name(std::string table);
  static CoreError database_locked(std::string path);
  static CoreError duplicate_key(std::string table, std::string key);
  static CoreError schema_mismatch(std::string table, std::string message);
  static CoreError constraint_violation(std::string table, std::string message);
  static CoreError corruption(std::string message);
  static CoreError invalid_query(std::string message);

  friend bool operator==(const CoreError&, const CoreError&) = default;
};

template <class T>
using Result = std::expected<T, CoreError>;

// Shorthand for the failure branch: `return fail(CoreError::not_found());`.
inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

// The names the system keeps for its own key spaces, in the order messages list them.
inline constexpr const char* kReservedTableNames[] = {
    "nodes", "edges", "adj_out", "adj_in", "meta", "node_labels", "node_props"};

// The display text of an error, as nested inside other messages.
std::string fmt_core_error(const CoreError& error);

}  // namespace vekdb::value
