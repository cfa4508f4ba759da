// RowIter: the owned, polymorphic stream in which rows travel from an access path to select,
// count and aggregate.
//
// Each step gives a row, an error item, or the end. An error item does not end the stream by
// itself (a scan can go on past one undecodable entry); every consumer in this layer stops at the
// first error item and returns it. An iterator borrows the store view, table handle and query it
// was made from; it must not outlive them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relational/table_handle.h"

namespace vekdb::relational {

// One step of a row stream: none at the end, else a row or an error item.
using RowItem = std::optional<Result<Row>>;

// Rows whose values may stay in their stored bytes until they are written out or decoded. Each
// item is a decoded Row, or the row's key together with the stored bytes of its values, a map that
// value::is_flat_prop_map accepted (so it decodes without failure), held in `bytes`.
struct StoredRows {
  struct Item {
    Row row;  // the key; the values too unless `stored`
    bool stored = false;
    std::size_t at = 0;  // where the stored values lie in `bytes`
    std::size_t size = 0;
  };

  std::vector<Item> items;
  std::string bytes;

  std::string_view values_of(const Item& item) const {
    return std::string_view(bytes).substr(item.at, item.size);
  }
  // Appends a row whose values are the flat map `values`.
  void add_stored(PropValue&& pk, std::string_view values) {
    // The row is made in its item's place, from the key, rather than made and then moved there.
    struct KeyRow {
      PropValue& pk;
      operator Row() const { return Row{std::move(pk), {}}; }
    };
    items.emplace_back(KeyRow{pk}, true, bytes.size(), values.size());
    bytes.append(values);
  }
  void add_decoded(Row&& row) { items.emplace_back(std::move(row), false, 0, 0); }
  // The row of an item, its values decoded when stored.
  Row take_row(Item& item) const;
  void clear() {
    items.clear();
    bytes.clear();
  }
};

struct RowSizeHint {
  std::uint64_t lower = 0;
  std::optional<std::uint64_t> upper;
};

class RowIter {
 public:
  virtual ~RowIter() = default;

  virtual RowItem next() = 0;
  virtual RowSizeHint remaining_hint() const = 0;
  // Takes and discards up to n items (an error item counts as one); returns the shortfall: 0 when
  // n items were taken, else how many were missing when the stream ended.
  virtual std::uint64_t skip_items(std::uint64_t n);
  // Skips n items as skip_items does, then gives the next one; the end if the items ran out.
  RowItem skip_then_next(std::uint64_t n);
  // Tells the stream that its consumer will take at least `n` more items, unless the stream
  // ends or gives an error item first, so that it may fetch that many at once. The items are the
  // same either way; the default ignores the hint.
  virtual void expect(std::uint64_t /*n*/) {}
  // Moves the rows of the next `n` items onto the end of `out`, as many calls of next() would
  // give them: true when all `n` were taken, false when the stream ended first, or the error of
  // the first error item met (the rows before it are in `out`). A stream whose rows wait in a
  // buffer of its own moves them over once instead of through an item each.
  virtual Result<bool> take_rows(std::vector<Row>& out, std::uint64_t n);
  // take_rows, the rows appended to `out` with their values left in their stored bytes where the
  // stream can (the default decodes them all, as take_rows does).
  virtual Result<bool> take_stored_rows(StoredRows& out, std::uint64_t n);
};

// The rows of a list fetched beforehand, in list order; never an error item.
class RowListIter final : public RowIter {
 public:
  explicit RowListIter(std::vector<Row> rows) : rows_(std::move(rows)) {}

  RowItem next() override;
  RowSizeHint remaining_hint() const override;
  std::uint64_t skip_items(std::uint64_t n) override;
  Result<bool> take_rows(std::vector<Row>& out, std::uint64_t n) override;

 private:
  std::vector<Row> rows_;
  std::size_t pos_ = 0;
};

}  // namespace vekdb::relational
