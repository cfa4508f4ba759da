// Creating and dropping full-text indexes, inside the caller's write transaction.
//
// An index of (table, column) exists exactly when the column is in the table's list "relfts:{}";
// its data are the postings and document-length key spaces and the statistics record
// (fulltext_layout.h). Creation lists the column and backfills the data from the table's rows;
// drop deletes the data and unlists the column. The list keeps creation order, and removing a
// name keeps the order of the others.
//
// None of these undoes its own writes on failure: the caller drops the transaction, so a failed
// create leaves neither a list entry nor data behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "relational/search_upkeep.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

// True: created and backfilled from every row whose column holds a Str. False: the index existed
// already; nothing written. The table must exist (TableNotFound, ReservedTableName); the column
// must exist (SchemaMismatch "unknown column '{}'") and be a non-key Str column (SchemaMismatch
// "full-text indexes need a non-key Str column; '{}' isn't one"). These checks come before the
// index list is read.
Result<bool> create_fulltext_index(kv::KvWrite& view, std::string_view table,
                                   std::string_view column);

// True: the index is gone (data and list entry; an emptied list deletes the list key). False: the
// column was not listed, also when the table does not exist; nothing written.
Result<bool> drop_fulltext_index(kv::KvWrite& view, std::string_view table,
                                 std::string_view column);

// Deletes every posting, every document length and the statistics record of the index; leaves
// the index list alone.
Result<void> delete_fulltext_index_data(kv::KvWrite& view, std::string_view table,
                                        std::string_view column);

// Splits an index list for a schema change: a column stays when `new_def` is given and has a
// column of that exact name of kind Str; every other one is dropped (all of them without a
// definition). Both lists keep the input order.
IndexColumnPartition partition_fulltext_columns(const std::vector<std::string>& columns,
                                                const TableDef* new_def);

}  // namespace vekdb::relational
