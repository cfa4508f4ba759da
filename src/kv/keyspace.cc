#include "kv/keyspace.h"

#include <mutex>
#include <unordered_set>

#include "value/sortable_key.h"
#include "value/text_format.h"

namespace vekdb::kv {

namespace {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The process-wide name table. Never destroyed, so names handed out stay valid through static
// destruction too; a node-based set keeps every string (and so its bytes) where it was put.
struct NameTable {
  std::mutex mutex;
  std::unordered_set<std::string, NameHash, std::equal_to<>> names;
};

NameTable& name_table() {
  static NameTable* table = new NameTable;
  return *table;
}

}  // namespace

std::optional<std::string> prefix_successor(std::string_view prefix) {
  return value::key_successor(prefix);
}

std::string_view intern_keyspace_name(std::string_view name) {
  NameTable& table = name_table();
  std::lock_guard lock(table.mutex);
  auto it = table.names.find(name);
  if (it == table.names.end()) it = table.names.emplace(name).first;
  return *it;
}

std::string_view index_keyspace_name(std::string_view table_name, std::string_view column) {
  return intern_keyspace_name(value::fmt("{}__idx_{}", table_name, column));
}

}  // namespace vekdb::kv
