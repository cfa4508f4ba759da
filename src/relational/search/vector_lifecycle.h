// Creating, listing and dropping vector indexes, inside the caller's store view.
//
// The vector index of (table, column) is the column's entry in the table's list "relann:{}"
// (search_upkeep.h), its AnnMeta at "relannmeta:{}:{}" and its three key spaces of nodes, links
// and primary-key map (ann_keys.h). The list entry and the AnnMeta are written together and
// removed together; the list keeps creation order, and removing a name keeps the order of the
// others. The row upkeep that keeps an index in step with row writes and the pruning on schema
// changes are declared with the row hook in search_upkeep.h.
//
// None of these undoes its own writes on failure: the caller drops the transaction, so a failed
// create leaves neither a list entry nor any index data behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "relational/search/vector_metric.h"
#include "relational/search_upkeep.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

struct VectorIndexParams {
  std::uint32_t m = 16;
  std::uint32_t ef_construction = 200;
  VectorMetric metric = VectorMetric::Cosine;
};

// One index as the listing describes it.
struct VectorIndexInfo {
  std::string column;
  VectorMetric metric = VectorMetric::Cosine;
  std::uint32_t m = 0;
  std::uint32_t ef_construction = 0;
  std::optional<std::uint32_t> dimensions;  // none while the index holds no vector
  std::uint64_t vectors = 0;

  friend bool operator==(const VectorIndexInfo&, const VectorIndexInfo&) = default;
};

// Whether `column` may carry a vector index: the first column of that name exists, is not the
// primary key and is of kind List or Bytes.
bool is_vector_column(const TableDef& def, std::string_view column);

// True: the index was created and filled from every row whose value is a vector. False: the
// column has an index already (whatever its parameters); nothing written. Checked in this order
// before anything is read of the index: the table (ReservedTableName, TableNotFound), the column
// (SchemaMismatch "unknown column '{}'"), its kind (SchemaMismatch "vector indexes need a non-key
// List or Bytes column; '{}' isn't one"), the parameters (InvalidQuery "a vector index needs
// 2 <= m <= 1024 and ef_construction >= 1"). A row whose vector length differs from the vectors
// before it fails the creation with the insertion's dimension message.
Result<bool> create_vector_index(kv::KvWrite& view, std::string_view table, std::string_view column,
                                 const VectorIndexParams& params);

// True: the index is gone (data, AnnMeta and list entry; an emptied list deletes the list key).
// False: the column was not listed, also when the table does not exist; nothing written.
Result<bool> drop_vector_index(kv::KvWrite& view, std::string_view table, std::string_view column);

// Each listed index that has its AnnMeta, in list order; a table without indexes (or without
// existence) gives the empty list.
Result<std::vector<VectorIndexInfo>> list_vector_indexes(const kv::KvRead& view,
                                                         std::string_view table);

// Deletes the index's nodes, links, primary-key map and AnnMeta; leaves the list alone.
Result<void> drop_vector_index_storage(kv::KvWrite& view, std::string_view table,
                                       std::string_view column);

// Splits an index list for a schema change: a column stays when `new_def` is given and
// is_vector_column holds under it; every other one is dropped (all of them without a definition).
// Both lists keep the input order.
IndexColumnPartition partition_vector_index_columns(const std::vector<std::string>& columns,
                                                    const TableDef* new_def);

}  // namespace vekdb::relational
