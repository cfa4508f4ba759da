// Running one SQL statement against one store view: run_sql parses the text and executes it;
// execute_sql_statement executes a statement parsed before (the engine parses once to choose
// between a snapshot and a write transaction, then hands the same statement on).
//
// On a write transaction every statement runs: SELECT reads (and sees the transaction's own
// pending writes), the others write into the transaction. On a read snapshot only SELECT runs;
// anything else fails with InvalidQuery "this statement modifies data; run it in a write
// transaction" before its table is looked up. Nothing is committed or rolled back here: after a
// failure the caller drops the transaction (rows written before the failure stay pending in it
// until then).
//
// Written once against the store views, so the same code serves the in-memory and on-disk stores,
// their snapshots and their write transactions.
#pragma once

#include <string_view>
#include <variant>

#include "kv/kv_store.h"
#include "lang/query_result.h"
#include "lang/sql/sql_statement.h"
#include "value/core_error.h"

namespace vekdb::lang::sql {

value::Result<QueryResult> execute_sql_statement(kv::KvWrite& view, const SqlStatement& statement,
                                                 const QueryParams& params);
value::Result<QueryResult> execute_sql_statement(const kv::KvRead& view,
                                                 const SqlStatement& statement,
                                                 const QueryParams& params);

// A parse error comes back unchanged, and nothing reaches the store. The parameters are taken over
// and released when the statement has run.
value::Result<QueryResult> run_sql(kv::KvWrite& view, std::string_view text, QueryParams params);
value::Result<QueryResult> run_sql(const kv::KvRead& view, std::string_view text,
                                   QueryParams params);

// Whether the statement only reads: a SELECT.
inline bool is_select_statement(const SqlStatement& statement) {
  return std::holds_alternative<SqlStatement::Select>(statement.node);
}

}  // namespace vekdb::lang::sql
