/*
 * Writes rows into a table and hands out auto-increment keys. Each public insert form wraps its
 * rows in a RowSource and its results in a KeySink, and ends in the one insert_rows that does the
 * work. That insert_rows counts the rows that need a generated key and reserves that many ids with
 * a single counter write. It then walks the rows again: it picks each row's key, raises the
 * counter past any explicit Int key, and hands the row to insert_row. With more than one row, the
 * index and full-text writes are held and applied once, at the end or at a failure; the table_*
 * entry points first resolve the view's handle.
 */
#include "relational/table_write.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "relational/catalog.h"
#include "relational/index_write_batch.h"
#include "relational/search/fulltext_write_batch.h"
#include "relational/search_upkeep.h"
#include "value/sortable_key.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

// Ids are Ints, so the largest id is the int64 maximum.
constexpr std::uint64_t kMaxId =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::string encode_counter(std::uint64_t next) {
  // Eight bytes, most significant first; for example, 258 is six zero bytes, then 0x01, 0x02.
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(next & 0xFF);
    next >>= 8;
  }
  return out;
}

// The stored next id; absent reads as 1.
Result<std::uint64_t> load_counter(const kv::KvRead& view, const std::string& key) {
  auto stored = view.kv_get(kMetaKeyspace, key);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::uint64_t{1};
  // Any stored length other than eight bytes is treated as corrupt.
  if ((*stored)->size() != 8) return fail(CoreError::encoding("corrupt relational id counter"));
  std::uint64_t next = 0;
  // Reads the bytes back most significant first, undoing encode_counter.
  for (unsigned char c : **stored) next = (next << 8) | c;
  return next;
}

// The rows are all here already: a walk just steps through them.
class SpanRows final : public RowSource {
 public:
  explicit SpanRows(std::span<const PropMap> rows) : rows_(rows) {}
  std::size_t size() const override { return rows_.size(); }
  void rewind() override { at_ = 0; }
  // Callers call next at most size() times after each rewind.
  const PropMap& next() override { return rows_[at_++]; }

 private:
  std::span<const PropMap> rows_;
  std::size_t at_ = 0;
};

// One row has one key: it is kept where it lands, without a list around it.
class OneKey final : public KeySink {
 public:
  // Each add replaces key_; with a one-row source, it is called once.
  void add(PropValue key) override { key_ = std::move(key); }
  PropValue key_;
};

Result<std::vector<PropValue>> write_resolved(const TableWriteView& tv,
                                              std::span<const PropMap> rows, bool upsert) {
  // The handle is resolved (a caller's own definition checked against the registered one) before
  // anything is written.
  auto table = resolve_table_def(*tv.view, tv.table);
  if (!table) return fail(std::move(table.error()));
  return insert_rows(*tv.view, *table, rows, upsert);
}

Result<PropValue> write_one_resolved(const TableWriteView& tv, const PropMap& row, bool upsert) {
  auto table = resolve_table_def(*tv.view, tv.table);
  if (!table) return fail(std::move(table.error()));
  return insert_row_map(*tv.view, *table, row, upsert);
}

}  // namespace

Result<std::uint64_t> reserve_auto_increment_ids(kv::KvWrite& view, const TableHandle& table,
                                                 std::uint64_t n) {
  // Reserving nothing writes nothing and returns 0.
  if (n == 0) return std::uint64_t{0};
  const std::string key = value::relnext_key(table.def->name);
  auto next = load_counter(view, key);
  if (!next) return next;
  // Every id handed out must be an Int: next .. next + n - 1 all at most Int max.
  if (*next > kMaxId || n - 1 > kMaxId - *next) {
    return fail(CoreError::constraint_violation(table.def->name, "auto-increment ids exhausted"));
  }
  // The counter is moved past the whole block: next 5 and n 3 hand out 5, 6 and 7 and store 8.
  if (auto r = view.kv_put(kMetaKeyspace, key, encode_counter(*next + n)); !r) {
    return fail(std::move(r.error()));
  }
  return *next;
}

Result<void> bump_auto_increment_counter(kv::KvWrite& view, const TableHandle& table,
                                         std::int64_t k) {
  // Keys below 1 never move the counter.
  if (k < 1) return {};
  const std::string key = value::relnext_key(table.def->name);
  auto next = load_counter(view, key);
  if (!next) return fail(std::move(next.error()));
  const auto id = static_cast<std::uint64_t>(k);
  // A key below the counter changes nothing: key 3 with the counter at 10 leaves it, while key 10
  // stores 11.
  if (id < *next) return {};
  // id <= Int max, so id + 1 fits the unsigned counter.
  return view.kv_put(kMetaKeyspace, key, encode_counter(id + 1));
}

Result<void> insert_rows(kv::KvWrite& view, const TableHandle& table, RowSource& rows, bool upsert,
                         KeySink& keys) {
  const TableDef& def = *table.def;
  std::uint64_t needing = 0;
  // Only an auto-increment table has rows that need a key, so only its rows are walked twice.
  if (def.auto_increment_pk) {
    rows.rewind();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (row_needs_auto_key(table, rows.next())) ++needing;
    }
  }
  // The block is reserved before any row is written, so the keys generated by one call are
  // consecutive and follow row order.
  auto first = reserve_auto_increment_ids(view, table, needing);
  if (!first) return fail(std::move(first.error()));

  std::uint64_t assigned = 0;
  SearchIndexLists search_lists;
  // A single row gains nothing from holding its index writes back.
  std::optional<IndexWriteBatch> held;
  if (rows.size() > 1) held.emplace(def, rows.size());
  IndexWriteBatch* held_indexes = held ? &*held : nullptr;
  std::optional<FulltextWriteBatch> held_text;
  if (rows.size() > 1) search_lists.held_fulltext = &held_text.emplace();
  Row scratch;
  std::string previous_key;
  // On a failure the rows written so far keep their index entries pending, as they would have
  // had them written at once.
  auto failed = [&](CoreError error) -> Result<void> {
    // The results of these applies are discarded, so the error returned is the one that caused the
    // failure.
    if (held) (void)held->apply(view);
    if (held_text) (void)held_text->apply(view);
    return fail(std::move(error));
  };
  rows.rewind();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PropMap& row = rows.next();
    PropValue pk;
    if (row_needs_auto_key(table, row)) {
      // Generated keys follow row order: first, first + 1, and so on.
      pk = PropValue::integer(static_cast<std::int64_t>(*first + assigned++));
    } else if (auto given = row_primary_key_value(table, row)) {
      pk = std::move(*given);
    } else {
      return failed(
          CoreError::encoding(value::fmt("missing primary key column '{}'", def.primary_key)));
    }
    // An explicit Int key raises the counter so that later generated ids skip it; a generated key
    // also passes here, but the counter already lies beyond it.
    if (def.auto_increment_pk && pk.kind() == ValueKind::Int) {
      if (auto r = bump_auto_increment_counter(view, table, pk.as_int()); !r) {
        return failed(std::move(r.error()));
      }
    }
    // A row the source gives up moves into the scratch row, which insert_row then writes as it is.
    const PropMap* values = &row;
    if (PropMap* taken = rows.take_last()) {
      scratch.values = std::move(*taken);
      values = &scratch.values;
    }
    if (auto r = insert_row(view, table, pk, *values, upsert, &search_lists, held_indexes, &scratch,
                            &previous_key);
        !r) {
      return failed(std::move(r.error()));
    }
    keys.add(std::move(pk));
  }
  rows.done();
  // Both batches are applied even when the first fails; an index failure is reported before a
  // full-text one.
  auto indexed = held ? held->apply(view) : Result<void>{};
  auto text_indexed = held_text ? held_text->apply(view) : Result<void>{};
  if (!indexed) return indexed;
  return text_indexed;
}

Result<std::vector<PropValue>> insert_rows(kv::KvWrite& view, const TableHandle& table,
                                           RowSource& rows, bool upsert) {
  class Kept final : public KeySink {
   public:
    explicit Kept(std::size_t n) { keys.reserve(n); }
    // Keys are kept in row order.
    void add(PropValue key) override { keys.push_back(std::move(key)); }
    std::vector<PropValue> keys;
  };
  Kept kept(rows.size());
  if (auto r = insert_rows(view, table, rows, upsert, kept); !r) return fail(std::move(r.error()));
  return std::move(kept.keys);
}

Result<std::vector<PropValue>> insert_rows(kv::KvWrite& view, const TableHandle& table,
                                           std::span<const PropMap> rows, bool upsert) {
  SpanRows source(rows);
  return insert_rows(view, table, source, upsert);
}

Result<PropValue> insert_row_map(kv::KvWrite& view, const TableHandle& table, const PropMap& row,
                                 bool upsert) {
  // A one-row source, so insert_rows holds no batches.
  SpanRows source(std::span<const PropMap>(&row, 1));
  OneKey one;
  if (auto r = insert_rows(view, table, source, upsert, one); !r) return fail(std::move(r.error()));
  return std::move(one.key_);
}

Result<PropValue> insert_row_map(kv::KvWrite& view, const TableHandle& table, PropMap&& row,
                                 bool upsert) {
  class OwnedRow final : public RowSource {
   public:
    explicit OwnedRow(PropMap& row) : row_(row) {}
    std::size_t size() const override { return 1; }
    void rewind() override {}
    const PropMap& next() override { return row_; }
    // Hands over the caller's own map, which insert_rows moves into its scratch row instead of
    // copying the values.
    PropMap* take_last() override { return &row_; }

   private:
    PropMap& row_;
  };
  OwnedRow source(row);
  OneKey one;
  if (auto r = insert_rows(view, table, source, upsert, one); !r) return fail(std::move(r.error()));
  return std::move(one.key_);
}

Result<PropValue> table_insert(const TableWriteView& tv, const PropMap& row) {
  // A plain insert; table_upsert below passes upsert true to the same path.
  return write_one_resolved(tv, row, false);
}

Result<PropValue> table_upsert(const TableWriteView& tv, const PropMap& row) {
  return write_one_resolved(tv, row, true);
}

Result<std::vector<PropValue>> table_insert_many(const TableWriteView& tv,
                                                 std::span<const PropMap> rows) {
  return write_resolved(tv, rows, false);
}

Result<std::vector<PropValue>> table_upsert_many(const TableWriteView& tv,
                                                 std::span<const PropMap> rows) {
  return write_resolved(tv, rows, true);
}

}  // namespace vekdb::relational
