/*
 * Supplies the generic RowIter steps, built only on next(), plus StoredRows decoding and
 * RowListIter, which serves a prefetched vector by moving rows out and advancing pos_.
 */
#include "relational/row_iter.h"

#include <algorithm>
#include <iterator>

#include "value/prop_codec.h"

namespace vekdb::relational {

std::uint64_t RowIter::skip_items(std::uint64_t n) {
  for (std::uint64_t taken = 0; taken < n; ++taken) {
    // Example: asking for n=5 on a stream of 2 items returns 3. An error item counts as one taken.
    if (!next()) return n - taken;
  }
  return 0;
}

Result<bool> RowIter::take_rows(std::vector<Row>& out, std::uint64_t n) {
  for (std::uint64_t taken = 0; taken < n; ++taken) {
    RowItem item = next();
    if (!item) return false;
    // The rows taken before the error stay in out, and the error item is consumed.
    if (!item->has_value()) return value::fail(std::move(item->error()));
    out.push_back(std::move(**item));
  }
  return true;
}

Result<bool> RowIter::take_stored_rows(StoredRows& out, std::uint64_t n) {
  std::vector<Row> rows;
  auto more = take_rows(rows, n);
  // Rows already taken are added even when take_rows failed, so they are kept.
  for (Row& row : rows) out.add_decoded(std::move(row));
  return more;
}

Row StoredRows::take_row(Item& item) const {
  if (!item.stored) return std::move(item.row);
  // Flat stored bytes always decode.
  auto values = value::decode_prop_map(values_of(item));
  return Row{std::move(item.row.pk), std::move(*values)};
}

RowItem RowIter::skip_then_next(std::uint64_t n) {
  // Any shortfall means the stream ended, so there is no next item.
  if (skip_items(n) != 0) return std::nullopt;
  return next();
}

RowItem RowListIter::next() {
  if (pos_ >= rows_.size()) return std::nullopt;
  return Result<Row>(std::move(rows_[pos_++]));
}

RowSizeHint RowListIter::remaining_hint() const {
  const std::uint64_t left = rows_.size() - pos_;
  return {left, left};
}

std::uint64_t RowListIter::skip_items(std::uint64_t n) {
  const std::uint64_t left = rows_.size() - pos_;
  // Example: 10 rows, pos_ 7, n 5: 3 are skipped and 2 is returned.
  const std::uint64_t taken = std::min(n, left);
  pos_ += static_cast<std::size_t>(taken);
  return n - taken;
}

Result<bool> RowListIter::take_rows(std::vector<Row>& out, std::uint64_t n) {
  const std::uint64_t left = rows_.size() - pos_;
  const auto taken = static_cast<std::size_t>(std::min(n, left));
  const auto from = rows_.begin() + static_cast<std::ptrdiff_t>(pos_);
  out.insert(out.end(), std::make_move_iterator(from),
             std::make_move_iterator(from + static_cast<std::ptrdiff_t>(taken)));
  pos_ += taken;
  return taken == n;
}

}  // namespace vekdb::relational
