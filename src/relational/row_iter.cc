#include "relational/row_iter.h"

#include <algorithm>

namespace vekdb::relational {

std::uint64_t RowIter::skip_items(std::uint64_t n) {
  for (std::uint64_t taken = 0; taken < n; ++taken) {
    if (!next()) return n - taken;
  }
  return 0;
}

RowItem RowIter::skip_then_next(std::uint64_t n) {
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
  const std::uint64_t taken = std::min(n, left);
  pos_ += static_cast<std::size_t>(taken);
  return n - taken;
}

}  // namespace vekdb::relational
