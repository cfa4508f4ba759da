#include "relational/index_write_batch.h"

#include <algorithm>
#include <stdexcept>

#include "relational/row_read.h"
#include "relational/schema.h"

namespace vekdb::relational {

IndexWriteBatch::IndexWriteBatch(const TableDef& def) {
  for (const std::string& column : def.indexed_columns) {
    const ColumnSchema* col = find_column(def, column);
    if (col == nullptr || col->unique) continue;
    indexes_.push_back(Index{column, column_index_keyspace(def, column), {}, {}});
  }
}

const IndexWriteBatch::Index* IndexWriteBatch::find(std::string_view column) const {
  for (const Index& index : indexes_) {
    if (index.column == column) return &index;
  }
  return nullptr;
}

namespace {

// Bytes `from` .. `from` + 7 of `key` as a big-endian number, zero where the key is shorter.
std::uint64_t big_endian_word(std::string_view key, std::size_t from) {
  std::uint64_t word = 0;
  for (std::size_t i = from; i < from + 8; ++i) {
    word = (word << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return word;
}

}  // namespace

void IndexWriteBatch::record(std::string_view column, std::string_view key, bool put) {
  auto* index = const_cast<Index*>(find(column));
  if (index == nullptr) throw std::logic_error("index write recorded for an index not held back");
  index->ops.push_back(Op{big_endian_word(key, 0), big_endian_word(key, 8), index->keys.size(),
                          static_cast<std::uint32_t>(key.size()), put});
  index->keys.append(key);
}

Result<void> IndexWriteBatch::apply(kv::KvWrite& view) {
  for (Index& index : indexes_) {
    const std::string& keys = index.keys;
    auto key_of = [&keys](const Op& op) {
      return std::string_view(keys).substr(static_cast<std::size_t>(op.offset), op.size);
    };
    // Byte order, as the store orders keys; equal keys keep the order they were recorded in.
    std::stable_sort(index.ops.begin(), index.ops.end(), [&](const Op& a, const Op& b) {
      if (a.head != b.head) return a.head < b.head;
      if (a.next != b.next) return a.next < b.next;
      return key_of(a) < key_of(b);
    });
    // The keys lie in the order they were recorded, which the sort scattered: each is asked for
    // a few writes ahead of its own, so that reading it does not wait for memory.
    constexpr std::size_t kAhead = 8;
    const std::size_t n = index.ops.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(keys.data() + index.ops[i + kAhead].offset);
      const Op& op = index.ops[i];
      auto written = op.put ? view.kv_put(index.keyspace, key_of(op), "")
                            : view.kv_delete(index.keyspace, key_of(op));
      if (!written) return written;
    }
    index.ops = {};
    index.keys = {};
  }
  return {};
}

}  // namespace vekdb::relational
