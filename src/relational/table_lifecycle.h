// Create, migrate (ensure) and drop tables, inside the caller's write transaction.
//
// None of them undoes its own writes on failure: the caller drops the transaction, so a failed
// create, migration or drop never reaches the store.
#pragma once

#include <span>
#include <string_view>

#include "kv/kv_store.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

// True: registered now. False: an equal definition was registered already; nothing written.
Result<bool> create_table(kv::KvWrite& view, const TableHandle& table);
// Afterwards the registered definition equals the handle's. Existing rows are rewritten for added
// and dropped columns and validated; indexes that went are cleared, new ones (and columns that
// became UNIQUE) built; the primary key, auto-increment setting and column kinds cannot change.
Result<void> ensure_table(kv::KvWrite& view, const TableHandle& table);
// True: the table and everything it owned (rows, indexes, id counter, catalog entry, search
// indexes) are gone. False: no such table; nothing written.
Result<bool> drop_table(kv::KvWrite& view, std::string_view table);

// Rewrites one column's index from `rows`; for a UNIQUE column a repeated value fails.
Result<void> rebuild_column_index(kv::KvWrite& view, const TableHandle& table,
                                  std::string_view column, std::span<const Row> rows);
// Indexes whatever rows the table's key space already holds, then stores the definition.
Result<void> register_new_table(kv::KvWrite& view, const TableHandle& table);

}  // namespace vekdb::relational
