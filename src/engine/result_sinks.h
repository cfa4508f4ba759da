// Result sinks: where a method hands a result that the interface writes out as it comes, instead
// of a record the method would build first. Rows, mostly: building FfiRows only to have them
// written costs a copy of every value and an allocation per row, and a row read from a snapshot
// can be written straight from the bytes the snapshot keeps, which live only while it is read.
//
// A method with such a result takes `ResultSink<T>&` as its last argument, T being the record
// the result is described as, and returns FfiResult<void>. On success it has handed the sink
// exactly the result T holds; on failure whatever it handed is dropped. The interface implements
// each sink by writing T's bytes (ffi/written.h); the engine never sees them.
#pragma once

#include <optional>
#include <vector>

#include "engine/ffi_prop_value.h"
#include "engine/records.h"
#include "lang/query_result.h"
#include "relational/row_iter.h"
#include "relational/row_read.h"
#include "relational/search/scored_row.h"
#include "relational/table_write.h"

namespace vekdb::engine {

// The rows of a select, handed over once, their flat values still in their stored bytes.
class StoredRowsSink {
 public:
  virtual ~StoredRowsSink() = default;
  virtual void rows(const relational::StoredRows& rows) = 0;
};

// The hits of a search, best first, handed over once; a hit may hold its values as stored bytes
// (ScoredRow::stored).
class ScoredRowsSink {
 public:
  virtual ~ScoredRowsSink() = default;
  virtual void rows(const std::vector<relational::ScoredRow>& hits) = 0;
};

// The result of a statement, handed over once.
class QueryResultSink {
 public:
  virtual ~QueryResultSink() = default;
  virtual void result(const lang::QueryResult& result) = 0;
};

template <class T>
struct ResultSinkFor;
// At most one row, from the snapshot that holds its bytes; none handed means none found.
template <>
struct ResultSinkFor<std::optional<FfiRow>> {
  using Type = relational::RowVisitor;
};
// The keys of a bulk write, one per row in row order, as the rows are written.
template <>
struct ResultSinkFor<std::vector<FfiPropValue>> {
  using Type = relational::KeySink;
};
template <>
struct ResultSinkFor<std::vector<FfiRow>> {
  using Type = StoredRowsSink;
};
template <>
struct ResultSinkFor<std::vector<FfiScoredRow>> {
  using Type = ScoredRowsSink;
};
template <>
struct ResultSinkFor<FfiQueryResult> {
  using Type = QueryResultSink;
};

// The sink a method with a result described as T writes that result to.
template <class T>
using ResultSink = typename ResultSinkFor<T>::Type;

}  // namespace vekdb::engine
