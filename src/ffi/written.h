// Written<T>: a result whose interface bytes were written straight from the core form the method
// body handed to its result sink (engine/result_sinks.h), instead of from the T that Wire<T>
// would write (rows, mostly: building FfiRows only to write them costs a copy of every value and
// an allocation per row).
//
// It is described as T, so nothing at the interface tells the two apart; every writer here writes
// exactly the bytes that writing the T would give, drawing map orders (map_order.h) the same way.
// The scaffolding gives the body the writer of its result (WriterFor<T>) and hands the bytes over
// as the call's result buffer.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/result_sinks.h"
#include "ffi/dalm_buffer.h"
#include "ffi/record_wire.h"
#include "ffi/wire.h"
#include "ffi/wire_types.h"
#include "kv/large_blocks.h"
#include "lang/query_result.h"
#include "relational/row_iter.h"
#include "relational/row_read.h"
#include "relational/table_handle.h"

namespace vekdb::ffi {

template <class T>
class Written {
 public:
  // Takes the bytes written so far.
  explicit Written(WireWriter& w) : buffer_(w.finish()) {}
  Written(Written&& other) noexcept : buffer_(std::exchange(other.buffer_, zero_buffer())) {}
  Written& operator=(Written&& other) noexcept {
    if (this != &other) {
      buffer_release(buffer_);
      buffer_ = std::exchange(other.buffer_, zero_buffer());
    }
    return *this;
  }
  Written(const Written&) = delete;
  Written& operator=(const Written&) = delete;
  ~Written() { buffer_release(buffer_); }

  // Hands the bytes over to the receiver.
  DalmBuffer into_buffer() && { return std::exchange(buffer_, zero_buffer()); }

 private:
  DalmBuffer buffer_;
};

template <class T>
struct Wire<Written<T>> {
  static constexpr void describe(DescSink& s) { Wire<T>::describe(s); }
};

// The bytes of the FfiRow (or none, or list of them) that converting the core rows would give;
// rows whose values are still in their stored bytes are written from those bytes as the decoded
// rows would be.
Written<std::optional<engine::FfiRow>> written_optional_row(
    const std::optional<relational::Row>& row);
Written<std::vector<engine::FfiRow>> written_rows(const relational::StoredRows& rows);
// The bytes of the FfiScoredRows that converting the hits would give: a hit with stored values is
// written as its decoded row would be.
Written<std::vector<engine::FfiScoredRow>> written_scored_rows(
    const std::vector<relational::ScoredRow>& hits);
// The bytes of the FfiQueryResult that query_result_to_ffi would give, written from the values
// where they lie.
Written<engine::FfiQueryResult> written_query_result(const lang::QueryResult& result);

// The sinks a method hands its results to (engine/result_sinks.h), each writing the bytes of the
// record its result is described as. finish() gives them; a sink never handed its one result
// writes the empty form (none, no rows).

// written_optional_row of the row handed over (none if none is), written where the view keeps
// the row's bytes.
class OptionalRowWriter final : public engine::ResultSink<std::optional<engine::FfiRow>> {
 public:
  OptionalRowWriter();
  void stored(const value::PropValue& pk, std::string_view values) override;
  void decoded(const relational::Row& row) override;
  Written<std::optional<engine::FfiRow>> finish() &&;

 private:
  WireWriter w_;
  bool found_ = false;
};

class RowsWriter final : public engine::ResultSink<std::vector<engine::FfiRow>> {
 public:
  void rows(const relational::StoredRows& rows) override;
  Written<std::vector<engine::FfiRow>> finish() &&;

 private:
  std::optional<Written<std::vector<engine::FfiRow>>> written_;
};

class ScoredRowsWriter final : public engine::ResultSink<std::vector<engine::FfiScoredRow>> {
 public:
  void rows(const std::vector<relational::ScoredRow>& hits) override;
  Written<std::vector<engine::FfiScoredRow>> finish() &&;

 private:
  std::optional<Written<std::vector<engine::FfiScoredRow>>> written_;
};

class QueryResultWriter final : public engine::ResultSink<engine::FfiQueryResult> {
 public:
  void result(const lang::QueryResult& result) override;
  Written<engine::FfiQueryResult> finish() &&;

 private:
  std::optional<Written<engine::FfiQueryResult>> written_;
};

// The bytes of a list of values (the keys of written rows, mostly) that converting them would
// give, written as the values come. The values written so far are held in a large block, not on
// the heap, and finish copies them into the result: a bulk write's keys would otherwise grow a
// heap block above the write's own working memory, and keep the heap from shrinking once that is
// freed. So finish is best called once the write's memory is gone, as the interface does.
class ValueListWriter final : public engine::ResultSink<std::vector<engine::FfiPropValue>> {
 public:
  void add(value::PropValue v) override;
  Written<std::vector<engine::FfiPropValue>> finish() &&;

 private:
  // Bytes gathered in w_ before they move to the large block.
  static constexpr std::size_t kSpillBytes = 64 * 1024;

  std::size_t n_ = 0;
  WireWriter w_;
  kv::LargeArray<std::uint8_t> spilled_;
};

// The writer of each result written by the interface: WriterFor<T> implements ResultSink<T>.
template <class T>
struct WriterForResult;
template <>
struct WriterForResult<std::optional<engine::FfiRow>> {
  using Type = OptionalRowWriter;
};
template <>
struct WriterForResult<std::vector<engine::FfiRow>> {
  using Type = RowsWriter;
};
template <>
struct WriterForResult<std::vector<engine::FfiScoredRow>> {
  using Type = ScoredRowsWriter;
};
template <>
struct WriterForResult<engine::FfiQueryResult> {
  using Type = QueryResultWriter;
};
template <>
struct WriterForResult<std::vector<engine::FfiPropValue>> {
  using Type = ValueListWriter;
};
template <class T>
using WriterFor = typename WriterForResult<T>::Type;

}  // namespace vekdb::ffi
