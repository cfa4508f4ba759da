// The secondary-index writes of a batch of rows, held back and written in key order.
//
// A batch's rows come in whatever order the caller gives them, so their index entries would land
// at scattered places of each index's write set, each a walk down a tree that is not in the
// cache. Held here and written at the end, sorted, they go in one pass from left to right.
//
// Only indexes that nothing reads while the batch runs may be held back: those of columns
// without UNIQUE (the UNIQUE check of every later row reads its column's index). The writes of
// one key keep their order (a stable sort), so what the view holds after apply is exactly what
// writing each at once would have left.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "kv/large_blocks.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

class IndexWriteBatch {
 public:
  // Holds back the writes of the table's indexes that no check of the batch reads, with room
  // made up front for a batch of `rows` rows (one write per row and index; more only grow it).
  IndexWriteBatch(const TableDef& def, std::size_t rows);

  // Whether writes of `column`'s index are held here rather than written at once.
  bool holds(std::string_view column) const { return find(column) != nullptr; }
  // Records a put (an empty value, as every index entry has) or a delete of the key `head` +
  // `tail` in `column`'s index; `column` must be one that holds() accepts.
  void put(std::string_view column, std::string_view head, std::string_view tail = {}) {
    record(column, head, tail, true);
  }
  void erase(std::string_view column, std::string_view head, std::string_view tail = {}) {
    record(column, head, tail, false);
  }

  // Writes everything recorded, each index in ascending key order, and forgets it. The first
  // failing write ends it.
  Result<void> apply(kv::KvWrite& view);

 private:
  struct Op {
    // The key's first 16 bytes (zero-padded) as two big-endian numbers: ordering by them and then
    // by the whole key is byte order, and most comparisons of the sort end at them without
    // reaching into the key bytes.
    std::uint64_t head;
    std::uint64_t next;
    std::uint64_t offset;  // every key has bytes (its row's key ends it), so no two ops share one
    std::uint32_t size;
    bool put;
  };
  struct Index {
    std::string column;
    std::string_view keyspace;
    // Every recorded key, back to back, and the writes. Both are large for a large batch, so
    // they are large blocks: freed, they leave nothing resident behind.
    kv::LargeArray<char> keys;
    kv::LargeArray<Op> ops;
  };

  const Index* find(std::string_view column) const;
  void record(std::string_view column, std::string_view head, std::string_view tail, bool put);

  std::vector<Index> indexes_;
  std::size_t rows_;
};

}  // namespace vekdb::relational
