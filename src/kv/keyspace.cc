#include "kv/keyspace.h"

#include <array>
#include <mutex>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "value/sortable_key.h"
#include "value/string_hash.h"
#include "value/text_format.h"

namespace vekdb::kv {

namespace {

// The process-wide name table. Never destroyed, so names handed out stay valid through static
// destruction too; a node-based set keeps every string (and so its bytes) where it was put.
//
// Its lock is taken across a fork (where the system has fork), as the allocator's are, so that a
// child never inherits it taken by a thread it does not have.
struct NameTable {
  std::mutex mutex;
  value::StringSet names;
};

NameTable& name_table() {
  static NameTable* const table = new NameTable;
  return *table;
}

// The table is made and its handlers registered as the library loads (or the table at a static
// initializer's first name before that), before any thread can fork: made at the first name
// instead, a fork while a thread was making it would leave the child its making half done, to
// wait for at its own first name. (A mutex has no constant initializer on every system this
// builds for, or the table would need no making.)
[[maybe_unused]] NameTable& name_table_made_at_load = name_table();
#ifndef _WIN32
[[maybe_unused]] const int name_table_fork_handlers =
    ::pthread_atfork([] { name_table().mutex.lock(); }, [] { name_table().mutex.unlock(); },
                     [] { name_table().mutex.unlock(); });
#endif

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
  // Every row write and index read asks for the same few names again and again: a small
  // per-thread memo of recent answers spares the formatting and the shared table's lock. Interned
  // names live for the whole process, so remembered views never dangle.
  struct Recent {
    std::string table;
    std::string column;
    std::string_view name;
  };
  constexpr std::size_t kRecent = 8;
  thread_local std::array<Recent, kRecent> recent;
  thread_local std::size_t next_slot = 0;
  for (const Recent& r : recent) {
    if (!r.name.empty() && r.table == table_name && r.column == column) return r.name;
  }
  const std::string_view name = intern_keyspace_name(value::fmt("{}__idx_{}", table_name, column));
  recent[next_slot] = Recent{std::string(table_name), std::string(column), name};
  next_slot = (next_slot + 1) % kRecent;
  return name;
}

}  // namespace vekdb::kv
