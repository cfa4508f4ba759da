// INSERT (with its UPSERT and INSERT OR REPLACE forms), UPDATE and DELETE, run inside the caller's
// write transaction through the relational layer's row writes.
//
// INSERT checks the column list (no name twice), counts every row against it and resolves every
// value before anything is written, then hands all rows to one insert_rows call, so the ids of all
// rows without a key come from one counter update. Its result is one column, the primary key's
// name, with one row per statement row holding that row's key; affected is the number of rows.
// UPDATE resolves its values and checks that every assigned column is declared before any row is
// read, also when no row matches. UPDATE and DELETE give no columns and no rows, and affected the
// number of rows updated or deleted.
//
// A failure inside the row writes may leave earlier rows pending in the transaction; undoing them
// is the caller's (the engine rolls its transaction back, an explicit transaction aborts).
#pragma once

#include "kv/kv_store.h"
#include "lang/query_result.h"
#include "lang/sql/sql_statement.h"
#include "value/core_error.h"

namespace vekdb::lang::sql {

value::Result<QueryResult> execute_sql_insert(kv::KvWrite& view, const SqlStatement::Insert& insert,
                                              const QueryParams& params);
value::Result<QueryResult> execute_sql_update(kv::KvWrite& view, const SqlStatement::Update& update,
                                              const QueryParams& params);
value::Result<QueryResult> execute_sql_delete(kv::KvWrite& view, const SqlStatement::Delete& del,
                                              const QueryParams& params);

}  // namespace vekdb::lang::sql
