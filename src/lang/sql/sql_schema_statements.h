// The six statements that change table definitions, run inside the caller's write transaction:
// CREATE TABLE, DROP TABLE, CREATE INDEX, DROP INDEX, ALTER TABLE ... ADD and ALTER TABLE ... DROP.
//
// CREATE TABLE registers the definition the parser already validated; it fails on a registered
// table even when the definitions are equal (IF NOT EXISTS leaves the registered one as it is).
// DROP TABLE fails on a reserved name even with IF EXISTS. The four edits of an existing table copy
// its definition into a schema, change one index or column with a schema builder, validate the
// result and migrate the table to it with ensure_table (rows rewritten, indexes built or cleared,
// search indexes pruned). Indexes are known by table and column: a UNIQUE column counts as
// indexed, so dropping its index also drops UNIQUE; an index on the primary key changes nothing.
//
// Each gives no columns, no rows and affected 0, also when it found nothing to do. A failure may
// leave writes pending in the transaction; undoing them is the caller's.
#pragma once

#include "kv/kv_store.h"
#include "lang/query_result.h"
#include "lang/sql/sql_statement.h"
#include "value/core_error.h"

namespace vekdb::lang::sql {

value::Result<QueryResult> execute_sql_create_table(kv::KvWrite& view,
                                                    const SqlStatement::CreateTable& create);
value::Result<QueryResult> execute_sql_drop_table(kv::KvWrite& view,
                                                  const SqlStatement::DropTable& drop);
value::Result<QueryResult> execute_sql_create_index(kv::KvWrite& view,
                                                    const SqlStatement::CreateIndex& create);
value::Result<QueryResult> execute_sql_drop_index(kv::KvWrite& view,
                                                  const SqlStatement::DropIndex& drop);
value::Result<QueryResult> execute_sql_add_column(kv::KvWrite& view,
                                                  const SqlStatement::AddColumn& add);
value::Result<QueryResult> execute_sql_drop_column(kv::KvWrite& view,
                                                   const SqlStatement::DropColumn& drop);

}  // namespace vekdb::lang::sql
