// A select keeps the rows its filter lets through, not every row it reads: a filtered read of a
// table larger than memory must not need memory for the rows it refuses. This program replaces
// the global allocation functions to see the most bytes held at once.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "kv/mem_store.h"
#include "relational/schema.h"
#include "relational/select.h"
#include "relational/table_lifecycle.h"
#include "relational/table_write.h"

// The replacements below pair malloc with free, which GCC cannot see through once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Each block carries its size in front, so that a release knows what it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::size_t held = 0;
std::size_t most_held = 0;

void* take(std::size_t size) {
  auto* p = static_cast<char*>(std::malloc(size + kHeader));
  if (p == nullptr) return nullptr;
  std::memcpy(p, &size, sizeof size);
  held += size;
  if (held > most_held) most_held = held;
  return p + kHeader;
}

void give_back(void* block) {
  if (block == nullptr) return;
  char* p = static_cast<char*>(block) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, p, sizeof size);
  held -= size;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = take(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return take(size);
}
void operator delete(void* p) noexcept {
  give_back(p);
}
void operator delete(void* p, std::size_t) noexcept {
  give_back(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  give_back(p);
}

namespace vekdb::relational {
namespace {

using value::PropMap;
using value::PropValue;
using value::ValueKind;

constexpr std::int64_t kRows = 2000;

// t(id Int key, tag Int, pad Str, order List): 2000 rows of 4 KiB each, one of them tagged; order
// holds [id % 7, id], Lists the sort order orders consistently.
TableHandle make_table(kv::KvWrite& txn) {
  TableSchema schema;
  schema.name = "t";
  for (auto [name, kind] :
       {std::pair{"id", ValueKind::Int}, std::pair{"tag", ValueKind::Int},
        std::pair{"pad", ValueKind::Str}, std::pair{"order", ValueKind::List}}) {
    ColumnSchema column;
    column.name = name;
    column.kind = kind;
    schema.columns.push_back(std::move(column));
  }
  schema.primary_key = "id";
  auto table = validate_table_schema(schema);
  EXPECT_TRUE(table && create_table(txn, *table));
  std::vector<PropMap> rows;
  for (std::int64_t i = 0; i < kRows; ++i) {
    PropMap row;
    row.insert("id", PropValue::integer(i));
    row.insert("tag", PropValue::integer(i == kRows / 2 ? 1 : 0));
    row.insert("pad", PropValue::str(std::string(4096, 'x')));
    row.insert("order", PropValue::list({PropValue::integer(i % 7), PropValue::integer(i)}));
    rows.push_back(std::move(row));
  }
  EXPECT_TRUE(insert_rows(txn, *table, rows, false));
  return *table;
}

// Read through a full scan, without and with a window far larger than the table.
TEST(SelectMemoryTest, FilteredScanHoldsNoRowItRefuses) {
  auto store = kv::new_mem_store();
  auto txn = *store->kv_begin_write();
  const TableHandle table = make_table(*txn);
  for (std::optional<std::uint64_t> limit : {std::optional<std::uint64_t>(), {1'000'000}}) {
    Query query;
    query.filter.push_back(Filter::Compare{"tag", PropValue::integer(1), CompareOp::Eq});
    query.limit = limit;
    const std::size_t before = held;
    most_held = held;
    auto rows = select_rows(*txn, table, query);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().pk.as_int(), kRows / 2);
    // The table's rows come to 8 MiB.
    EXPECT_LT(most_held - before, std::size_t{1} << 20) << limit.has_value();

    // Also where the rows kept stay in their stored bytes.
    most_held = held;
    auto stored = select_stored_rows(*txn, table, query);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->items.size(), 1u);
    EXPECT_EQ(stored->items.front().row.pk.as_int(), kRows / 2);
    EXPECT_LT(most_held - before, std::size_t{1} << 20) << limit.has_value();
  }
}

// A sorted window keeps a few times offset + limit rows as it reads, where the ORDER BY values are
// ones the sort order orders consistently: scalars, and Lists whose elements are of one kind.
TEST(SelectMemoryTest, SortedWindowHoldsFewRows) {
  auto store = kv::new_mem_store();
  auto txn = *store->kv_begin_write();
  const TableHandle table = make_table(*txn);
  for (const char* key : {"tag", "order"}) {
    Query query;
    query.order_by = {{key, true}};
    query.limit = 3;
    query.offset = 2;
    const std::size_t before = held;
    most_held = held;
    auto rows = select_rows(*txn, table, query);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    // Descending, the tagged row comes first and then the others by key; [6, id] comes first
    // from id 1994 down by 7s.
    EXPECT_EQ(rows->front().pk.as_int(), std::string(key) == "tag" ? 1 : 1994 - 7 * 2);
    EXPECT_LT(most_held - before, std::size_t{1} << 20) << key;
  }
}

}  // namespace
}  // namespace vekdb::relational
