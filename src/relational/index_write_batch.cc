#include "relational/index_write_batch.h"

#include <algorithm>
#include <stdexcept>

#include "relational/row_read.h"
#include "relational/schema.h"

namespace vekdb::relational {

IndexWriteBatch::IndexWriteBatch(const TableDef& def, std::size_t rows) : rows_(rows) {
  for (const std::string& column : def.indexed_columns) {
    const ColumnSchema* col = find_column(def, column);
    if (col == nullptr || col->unique) continue;
    indexes_.push_back(Index{column, column_index_keyspace(def, column), {}, {}});
    indexes_.back().ops.reserve(rows);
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

void IndexWriteBatch::record(std::string_view column, std::string_view head, std::string_view tail,
                             bool put) {
  auto* index = const_cast<Index*>(find(column));
  if (index == nullptr) throw std::logic_error("index write recorded for an index not held back");
  const std::size_t size = head.size() + tail.size();
  if (size == 0) throw std::logic_error("empty index key recorded");
  // Room for the whole batch's keys, taking the first as the size of each (up to a bound, so that
  // one long first key does not ask for room of that size per row): grown a step at a time, the
  // keys would be copied and their memory first touched about twice over.
  constexpr std::size_t kKeyBytesAhead = 32;
  if (index->keys.empty()) index->keys.reserve(std::min(size, kKeyBytesAhead) * rows_);
  const std::size_t offset = index->keys.size();
  index->keys.append(head.data(), head.size());
  index->keys.append(tail.data(), tail.size());
  const std::string_view key(index->keys.data() + offset, size);
  index->ops.push_back(Op{big_endian_word(key, 0), big_endian_word(key, 8), offset,
                          static_cast<std::uint32_t>(size), put});
}

Result<void> IndexWriteBatch::apply(kv::KvWrite& view) {
  for (Index& index : indexes_) {
    const char* keys = index.keys.data();
    auto key_of = [keys](const Op& op) { return std::string_view(keys + op.offset, op.size); };
    // Byte order, as the store orders keys; equal keys keep the order they were recorded in, which
    // is that of their offsets. Sorted in place: a stable sort would take a buffer of half the
    // ops, memory touched for the first time.
    std::sort(index.ops.begin(), index.ops.end(), [&](const Op& a, const Op& b) {
      if (a.head != b.head) return a.head < b.head;
      if (a.next != b.next) return a.next < b.next;
      if (const int c = key_of(a).compare(key_of(b)); c != 0) return c < 0;
      return a.offset < b.offset;
    });
    // The keys lie in the order they were recorded, which the sort scattered: each is asked for
    // a few writes ahead of its own, so that reading it does not wait for memory.
    constexpr std::size_t kAhead = 8;
    const std::size_t n = index.ops.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(keys + index.ops[i + kAhead].offset);
      const Op& op = index.ops[i];
      auto written = op.put ? view.kv_put(index.keyspace, key_of(op), "")
                            : view.kv_delete(index.keyspace, key_of(op));
      if (!written) return written;
    }
    index.ops.release();
    index.keys.release();
  }
  return {};
}

}  // namespace vekdb::relational
