#include "relational/row_read.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "kv/keyspace.h"
#include "relational/schema.h"
#include "value/prop_codec.h"
#include "value/sortable_key.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;
using value::fmt;

namespace {

constexpr std::string_view kNoSuchColumn = "no such column '{}'";

// Whether an index entry still describes its row (whose key form is `pk_key`), given the row's
// value `v` of the column as row_index_value finds it; a missing row or a changed value is stale.
// The entry is compared in its two parts, so no composite key is built.
bool entry_matches_value(const PropValue* v, std::string_view pk_key, std::string_view entry_key) {
  if (v == nullptr || !entry_key.ends_with(pk_key)) return false;
  return value::is_sortable_form_of(*v, entry_key.substr(0, entry_key.size() - pk_key.size()));
}

bool entry_matches_row(const Row& row, const TableDef& def, std::string_view column,
                       std::string_view pk_key, std::string_view entry_key) {
  return entry_matches_value(row_index_value(row, def, column), pk_key, entry_key);
}

// entry_matches_row for the row of key `pk` whose values are a flat stored map, in which
// `column` has the entry `stored` (none when absent).
bool entry_matches_stored(const PropValue& pk,
                          const std::optional<value::FlatPropMapReader::Entry>& stored,
                          const TableDef& def, std::string_view column, std::string_view pk_key,
                          std::string_view entry_key) {
  if (column == def.primary_key) {
    return entry_matches_value(pk.is_null() ? nullptr : &pk, pk_key, entry_key);
  }
  if (!stored || stored->kind == ValueKind::Null || !entry_key.ends_with(pk_key)) return false;
  const std::string_view column_part = entry_key.substr(0, entry_key.size() - pk_key.size());
  // The usual indexed columns, numbers and texts, are checked against the entry without a value
  // built.
  if (stored->kind == ValueKind::Int || stored->kind == ValueKind::Timestamp) {
    const auto number = static_cast<std::int64_t>(value::FlatPropMapReader::word_of(*stored));
    return value::is_sortable_form_of_number(number, column_part);
  }
  if (stored->kind == ValueKind::Str) {
    return value::is_sortable_form_of_text(stored->payload, column_part);
  }
  return value::is_sortable_form_of(value::FlatPropMapReader::value_of(*stored), column_part);
}

// The row of key `pk` from its stored bytes, if any.
Result<std::optional<Row>> row_from_stored(PropValue pk, std::optional<std::string_view> stored) {
  if (!stored) return std::nullopt;
  auto values = value::decode_prop_map(*stored);
  if (!values) return fail(std::move(values.error()));
  return Row{std::move(pk), std::move(*values)};
}

// The row an index entry points at, from what is stored under the entry's primary key (`pk`,
// whose key form is `pk_key`); none when the entry is stale.
Result<std::optional<Row>> entry_row(const TableDef& def, std::string_view column, PropValue pk,
                                     std::string_view pk_key, std::string_view entry_key,
                                     std::optional<std::string_view> stored) {
  auto row = row_from_stored(std::move(pk), stored);
  if (!row) return fail(std::move(row.error()));
  if (!*row || !entry_matches_row(**row, def, column, pk_key, entry_key)) return std::nullopt;
  return row;
}

// The key form of an entry's primary key, whose form is `pk_size` bytes long: the end of the entry
// key. The primary key was read from all the bytes after the column's form, and reading a form
// back is one to one, so those bytes are its form whenever it has one.
std::string_view primary_key_form(std::string_view entry_key, std::size_t pk_size) {
  return entry_key.substr(entry_key.size() - pk_size);
}

// Reads what is stored under the primary key of an index entry and answers
// found(pk, pk_key, stored): the entry's primary key, its key form, and the stored bytes if any.
// None when no row can be stored under the key.
template <class Found>
auto look_up_index_entry(const kv::KvRead& view, const TableHandle& table, ValueKind column_kind,
                         ValueKind pk_kind, std::string_view entry_key, Found&& found)
    -> decltype(found(PropValue(), entry_key, std::optional<std::string_view>())) {
  auto pk = value::primary_key_from_index_key(column_kind, pk_kind, entry_key);
  if (!pk) return fail(std::move(pk.error()));
  const std::optional<std::size_t> pk_size = value::sortable_form_size(*pk);
  if (!pk_size) return std::nullopt;  // no row can be stored under it
  const std::string_view pk_key = primary_key_form(entry_key, *pk_size);
  auto stored = view.kv_get(table.keyspace, pk_key);
  if (!stored) return fail(std::move(stored.error()));
  return found(std::move(*pk), pk_key, *stored);
}

// The row an index entry points at, or none when the entry is stale.
Result<std::optional<Row>> resolve_index_entry(const kv::KvRead& view, const TableHandle& table,
                                               std::string_view column, ValueKind column_kind,
                                               ValueKind pk_kind, std::string_view entry_key) {
  return look_up_index_entry(
      view, table, column_kind, pk_kind, entry_key,
      [&](PropValue&& pk, std::string_view pk_key, std::optional<std::string_view> stored) {
        return entry_row(*table.def, column, std::move(pk), pk_key, entry_key, stored);
      });
}

Result<const ColumnSchema*> indexed_column(const TableDef& def, std::string_view column) {
  const ColumnSchema* col = find_column(def, column);
  if (col == nullptr) return fail(CoreError::encoding(fmt(kNoSuchColumn, column)));
  return col;
}

class ScanRowIter final : public RowIter {
 public:
  ScanRowIter(std::unique_ptr<kv::KvIter> scan, ValueKind pk_kind)
      : scan_(std::move(scan)), pk_kind_(pk_kind) {}

  RowItem next() override {
    if (done_) return std::nullopt;
    auto got = scan_->next(pair_);
    if (!got) {
      done_ = true;
      return Result<Row>(fail(std::move(got.error())));
    }
    if (!*got) {
      done_ = true;
      return std::nullopt;
    }
    return decode_row_entry(pk_kind_, pair_);
  }

  // The rows next() gives, those whose values are a flat map left in their stored bytes.
  Result<bool> take_stored_rows(StoredRows& out, std::uint64_t n) override {
    for (std::uint64_t taken = 0; taken < n; ++taken) {
      if (done_) return false;
      auto got = scan_->next(pair_);
      if (!got || !*got) {
        done_ = true;
        if (!got) return fail(std::move(got.error()));
        return false;
      }
      if (!value::is_flat_prop_map(pair_.value)) {
        auto row = decode_row_entry(pk_kind_, pair_);
        if (!row) return fail(std::move(row.error()));
        out.add_decoded(std::move(*row));
        continue;
      }
      auto pk = value::decode_sortable_value(pk_kind_, pair_.key);
      if (!pk) return fail(std::move(pk.error()));
      out.add_stored(std::move(*pk), pair_.value);
    }
    return true;
  }

  RowSizeHint remaining_hint() const override {
    if (done_) return {0, 0};
    auto hint = scan_->size_hint();
    RowSizeHint out{hint.lower, std::nullopt};
    if (hint.upper) out.upper = *hint.upper;
    return out;
  }

  std::uint64_t skip_items(std::uint64_t n) override {
    // Skipped entries are taken from the store but never decoded.
    for (std::uint64_t taken = 0; taken < n; ++taken) {
      if (done_) return n - taken;
      auto got = scan_->next(pair_);
      if (!got || !*got) {
        done_ = true;
        if (!got) continue;  // the error item counts as taken
        return n - taken;
      }
    }
    return 0;
  }

 private:
  std::unique_ptr<kv::KvIter> scan_;
  ValueKind pk_kind_;
  kv::KvPair pair_;
  bool done_ = false;
};

class IndexScanRowIter final : public RowIter {
 public:
  IndexScanRowIter(const kv::KvRead& view, const TableHandle& table, std::string_view column,
                   ValueKind column_kind, std::unique_ptr<kv::KvIter> scan, IndexValues values)
      : view_(view),
        table_(table),
        column_(column),
        column_kind_(column_kind),
        column_kind_only_(values == IndexValues::kColumnKindOnly),
        pk_kind_(primary_key_column(*table.def).kind),
        scan_(std::move(scan)) {}

  RowItem next() override {
    const bool any = !queue_empty() || refill();
    if (expected_ > 0) --expected_;
    if (!any) return std::nullopt;
    if (error_next()) return Result<Row>(fail(take_error()));
    RowItem item = Result<Row>(queue_.take_row(queue_.items[row_pos_++]));
    if (queue_empty()) clear_queue();
    return item;
  }

  Result<bool> take_rows(std::vector<Row>& out, std::uint64_t n) override {
    return take_queued(
        n, [this, &out](StoredRows::Item& item) { out.push_back(queue_.take_row(item)); },
        [] { return false; });
  }

  Result<bool> take_stored_rows(StoredRows& out, std::uint64_t n) override {
    keep_stored_ = true;
    return take_queued(
        n,
        [this, &out](StoredRows::Item& item) {
          if (item.stored) {
            out.add_stored(std::move(item.row.pk), queue_.values_of(item));
          } else {
            out.add_decoded(std::move(item.row));
          }
        },
        [this, &out] {
          // An empty consumer taking the whole queue takes it as it is: the stored bytes are not
          // copied again, and the consumer's room is left for the next read-ahead.
          if (!out.items.empty()) return false;
          std::swap(out, queue_);
          queue_.clear();
          return true;
        });
  }

  RowSizeHint remaining_hint() const override {
    if (done_ && queue_empty()) return {0, 0};
    auto hint = scan_->size_hint();
    RowSizeHint out{0, std::nullopt};
    if (hint.upper) out.upper = *hint.upper + queued();
    return out;
  }

  void expect(std::uint64_t n) override { expected_ = n; }

 private:
  // The rows of the next `n` items, each handed to put(item) in turn, as take_rows describes;
  // when they are the whole queue, with no error queued, take_all() may take them at once (true)
  // and leave the queue empty.
  template <class Put, class TakeAll>
  Result<bool> take_queued(std::uint64_t n, Put&& put, TakeAll&& take_all) {
    for (std::uint64_t taken = 0; taken < n;) {
      if (queue_empty() && !refill()) {
        if (expected_ > 0) --expected_;
        return false;
      }
      if (error_next()) {
        if (expected_ > 0) --expected_;
        return fail(take_error());
      }
      // The queued rows up to the next queued error, as many as are asked for.
      const std::size_t upto =
          errors_at_ < errors_.size() ? errors_[errors_at_].first : queue_.items.size();
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(upto - row_pos_, n - taken));
      if (!(row_pos_ == 0 && k == queue_.items.size() && errors_at_ == errors_.size() &&
            take_all())) {
        for (std::size_t i = row_pos_; i < row_pos_ + k; ++i) put(queue_.items[i]);
        row_pos_ += k;
      }
      taken += k;
      expected_ -= std::min<std::uint64_t>(expected_, k);
      if (queue_empty()) clear_queue();
    }
    return true;
  }

  // Queues the next item, reading ahead when the consumer is known to take more than one; false
  // at the end. Without a read-ahead, entries are read one at a time up to the first that gives
  // an item.
  bool refill() {
    if (expected_ > 1 && !done_) fetch_ahead();
    if (!queue_empty()) return true;
    while (!done_) {
      auto got = scan_->next(pair_);
      if (!got) {
        done_ = true;
        queue_error(std::move(got.error()));
        return true;
      }
      if (!*got) break;
      queue_entry(pair_.key);
      if (!queue_empty()) return true;
    }
    done_ = true;
    return false;
  }

  // Reads the next entries (as many as the consumer is known to take, within a bound) and looks
  // their rows up together, queueing the items they give in entry order: the same items, errors
  // included, that reading one entry at a time gives, and no entry beyond those the consumer
  // would have read. Every entry gives at most one item, so the entries read are never more than
  // the items expected.
  void fetch_ahead() {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(expected_, kMostAhead));
    struct Entry {
      std::size_t key_at;  // where the entry's key lies in `index_keys`
      std::size_t key_size;
      std::size_t pk_size;  // of the primary key's form, which ends the entry's key
      PropValue pk;
      bool keyed;  // `pk` was read from the entry and has a form, so its row is looked up
    };
    // The entries of a read-ahead are held on the stack, in slots left unset until filled.
    struct Entries {
      Entries() {}
      ~Entries() { std::destroy_n(at, size); }
      std::size_t size = 0;
      union {
        Entry at[kMostAhead];
      };
    } entries;
    // The primary keys that could not be read, by entry (rare: a damaged index entry).
    std::vector<std::pair<std::size_t, CoreError>> pk_errors;
    std::string index_keys;  // the entries' keys one after another: no allocation per entry
    std::optional<CoreError> scan_error;
    while (entries.size < want) {
      // The entry's key is copied once, into `index_keys`, from where the store holds it.
      std::string_view key;
      std::string_view unused_value;
      auto got = scan_->next_view(pair_, key, unused_value);
      if (!got) {
        scan_error = std::move(got.error());
        done_ = true;
        break;
      }
      if (!*got) {
        done_ = true;
        break;
      }
      // An index's keys are about as long as one another: room for all from the first.
      if (entries.size == 0) index_keys.reserve(want * (key.size() + 8));
      Entry* const slot = &entries.at[entries.size];
      const std::size_t key_at = index_keys.size();
      index_keys += key;
      // An Int key behind a column part of fixed width (the usual index) is read straight off.
      if (pk_kind_ == ValueKind::Int) {
        if (auto id = value::int_primary_key_from_index_key(column_kind_, key)) {
          new (slot) Entry{key_at, key.size(), kIntFormSize, PropValue::integer(*id), true};
          ++entries.size;
          continue;
        }
      }
      Entry& e = *new (slot) Entry{key_at, key.size(), 0, {}, false};
      ++entries.size;
      auto pk = value::primary_key_from_index_key(column_kind_, pk_kind_, key);
      if (!pk) {
        pk_errors.emplace_back(entries.size - 1, std::move(pk.error()));
      } else if (auto pk_size = value::sortable_form_size(*pk)) {
        e.pk = std::move(*pk);
        e.pk_size = *pk_size;
        e.keyed = true;
      }
    }
    auto key_of = [&index_keys](const Entry& e) {
      return std::string_view(index_keys).substr(e.key_at, e.key_size);
    };
    auto pk_key_of = [&key_of](const Entry& e) { return primary_key_form(key_of(e), e.pk_size); };
    std::array<std::string_view, kMostAhead> keys;
    std::array<std::size_t, kMostAhead> keyed;  // the entry each key came from
    std::size_t key_count = 0;
    for (std::size_t i = 0; i < entries.size; ++i) {
      if (entries.at[i].keyed) {
        keys[key_count] = pk_key_of(entries.at[i]);
        keyed[key_count++] = i;
      }
    }
    queue_.items.reserve(queue_.items.size() + entries.size);
    // The items of the entries before `to` that have not given theirs: errors, and for an entry
    // with a key, its row looked up on its own (the lookups together stopped before it).
    std::size_t done = 0;
    std::size_t errors_done = 0;
    ahead_ = key_count;
    auto settle_until = [&](std::size_t to) {
      for (; done < to; ++done) {
        if (errors_done < pk_errors.size() && pk_errors[errors_done].first == done) {
          queue_error(std::move(pk_errors[errors_done++].second));
        } else if (entries.at[done].keyed) {
          queue_entry(key_of(entries.at[done]));
        }
      }
    };
    // Each row is decoded from the stored bytes as they are handed over, in entry order, where
    // it waits in the queue. On a failure the keys after the one that failed are read on their
    // own, below.
    (void)kv::visit_each(view_, table_.keyspace, std::span(keys.data(), key_count),
                         [&](std::size_t i, std::optional<std::string_view> stored) {
                           settle_until(keyed[i]);
                           Entry& e = entries.at[keyed[i]];
                           queue_row(std::move(e.pk), pk_key_of(e), key_of(e), stored);
                           done = keyed[i] + 1;
                         });
    settle_until(entries.size);
    if (scan_error) queue_error(std::move(*scan_error));
  }

  // Queues the item of the entry `entry_key` looked up on its own (resolve_index_entry's).
  void queue_entry(std::string_view entry_key) {
    auto looked_up = look_up_index_entry(
        view_, table_, column_kind_, pk_kind_, entry_key,
        [&](PropValue&& pk, std::string_view pk_key,
            std::optional<std::string_view> stored) -> Result<std::optional<bool>> {
          queue_row(std::move(pk), pk_key, entry_key, stored);
          return std::nullopt;
        });
    if (!looked_up) queue_error(std::move(looked_up.error()));
  }

  // Queues the item a looked-up entry gives, the row built where it waits: the row, nothing
  // when the entry is stale, or the error. A consumer that takes stored rows gets flat values
  // as they are stored, checked against the entry without being decoded.
  void queue_row(PropValue&& pk, std::string_view pk_key, std::string_view entry_key,
                 std::optional<std::string_view> stored) {
    if (!stored) return;
    std::optional<value::FlatPropMapReader::Entry> indexed;  // the entry of the column
    if (keep_stored_ && value::is_flat_prop_map(*stored, column_, indexed)) {
      if (entry_matches_stored(pk, indexed, *table_.def, column_, pk_key, entry_key) &&
          (column_ == table_.def->primary_key || of_kind(indexed->kind))) {
        // A table's rows are about as long as one another: room for the rest of the read-ahead,
        // with some to spare, from the first that does not fit.
        std::string& bytes = queue_.bytes;
        if (bytes.capacity() - bytes.size() < stored->size()) {
          const std::size_t guess = stored->size() + stored->size() / 4;
          bytes.reserve(bytes.size() + guess * std::max<std::size_t>(ahead_, 1));
        }
        queue_.add_stored(std::move(pk), *stored);
      }
      return;
    }
    auto values = value::decode_prop_map(*stored);
    if (!values) {
      queue_error(std::move(values.error()));
      return;
    }
    queue_.add_decoded(Row{std::move(pk), std::move(*values)});
    const Row& row = queue_.items.back().row;
    if (!entry_matches_row(row, *table_.def, column_, pk_key, entry_key) ||
        !of_kind(row_index_value(row, *table_.def, column_)->kind())) {
      queue_.items.pop_back();
    }
  }

  // Whether a matching row's value of the column, of kind `kind`, is one the stream gives.
  bool of_kind(ValueKind kind) const { return !column_kind_only_ || kind == column_kind_; }

  // The queue: the items of queue_ from row_pos_ on, and errors_ from errors_at_ on, each error
  // standing before the row whose index it holds (or after the last row).
  void queue_error(CoreError error) { errors_.emplace_back(queue_.items.size(), std::move(error)); }
  bool queue_empty() const {
    return row_pos_ == queue_.items.size() && errors_at_ == errors_.size();
  }
  std::size_t queued() const {
    return (queue_.items.size() - row_pos_) + (errors_.size() - errors_at_);
  }
  bool error_next() const {
    return errors_at_ < errors_.size() && errors_[errors_at_].first == row_pos_;
  }
  CoreError take_error() {
    CoreError e = std::move(errors_[errors_at_++].second);
    if (queue_empty()) clear_queue();
    return e;
  }
  void clear_queue() {
    queue_.clear();
    row_pos_ = 0;
    errors_.clear();
    errors_at_ = 0;
  }

  static constexpr std::uint64_t kMostAhead = 64;
  static constexpr std::size_t kIntFormSize = 8;  // sortable_form_size of any Int

  const kv::KvRead& view_;
  const TableHandle& table_;
  std::string column_;
  ValueKind column_kind_;
  bool column_kind_only_;
  ValueKind pk_kind_;
  std::unique_ptr<kv::KvIter> scan_;
  kv::KvPair pair_;
  bool done_ = false;
  std::uint64_t expected_ = 0;
  bool keep_stored_ = false;  // the consumer takes stored rows: flat values stay as stored
  std::size_t ahead_ = 0;     // the rows the last read-ahead looked up
  StoredRows queue_;          // rows read ahead, taken from row_pos_ on
  std::size_t row_pos_ = 0;
  std::vector<std::pair<std::size_t, CoreError>> errors_;  // errors read ahead
  std::size_t errors_at_ = 0;
};

Result<std::vector<Row>> scan_index(const kv::KvRead& view, const TableHandle& table,
                                    std::string_view column, const kv::Bound& lower,
                                    const kv::Bound& upper) {
  auto entries = view.kv_scan(column_index_keyspace(*table.def, column), lower, upper);
  if (!entries) return fail(std::move(entries.error()));
  return index_entries_to_rows(view, table, column, std::move(*entries));
}

Result<std::pair<kv::Bound, kv::Bound>> prefix_key_range(const TableDef& def,
                                                         std::string_view column,
                                                         std::string_view prefix) {
  auto col = indexed_column(def, column);
  if (!col) return fail(std::move(col.error()));
  if ((*col)->kind != ValueKind::Str) {
    return fail(
        CoreError::encoding(fmt("prefix search is only supported on Str columns, '{}' is {}",
                                column, value::fmt_value_kind((*col)->kind))));
  }
  return value::prefix_range(prefix);
}

Result<std::unique_ptr<RowIter>> stream_index(const kv::KvRead& view, const TableHandle& table,
                                              std::string_view column, const kv::Bound& lower,
                                              const kv::Bound& upper,
                                              IndexValues values = IndexValues::kAny) {
  auto scan = view.kv_iter(column_index_keyspace(*table.def, column), lower, upper);
  if (!scan) return fail(std::move(scan.error()));
  return index_rows_from_scan(view, table, column, std::move(*scan), values);
}

}  // namespace

std::string_view column_index_keyspace(const TableDef& def, std::string_view column) {
  return kv::index_keyspace_name(def.name, column);
}

const PropValue* row_index_value(const Row& row, const TableDef& def, std::string_view column) {
  const PropValue* v = column == def.primary_key ? &row.pk : row.values.find(column);
  if (v == nullptr || v->is_null()) return nullptr;
  return v;
}

Result<Row> decode_row_entry(ValueKind pk_kind, const kv::KvPair& entry) {
  auto pk = value::decode_sortable_value(pk_kind, entry.key);
  if (!pk) return fail(std::move(pk.error()));
  auto values = value::decode_prop_map(entry.value);
  if (!values) return fail(std::move(values.error()));
  return Row{std::move(*pk), std::move(*values)};
}

Result<std::vector<Row>> read_all_rows(const kv::KvRead& view, const TableHandle& table) {
  auto pairs = view.kv_scan(table.keyspace, kv::Bound::unbounded(), kv::Bound::unbounded());
  if (!pairs) return fail(std::move(pairs.error()));
  const ValueKind pk_kind = primary_key_column(*table.def).kind;
  std::vector<Row> rows;
  rows.reserve(pairs->size());
  for (const kv::KvPair& pair : *pairs) {
    auto row = decode_row_entry(pk_kind, pair);
    if (!row) return fail(std::move(row.error()));
    rows.push_back(std::move(*row));
  }
  return rows;
}

Result<std::optional<Row>> get_row(const kv::KvRead& view, const TableHandle& table,
                                   const PropValue& pk) {
  auto key = value::sortable_value_bytes(pk);
  if (!key) return std::nullopt;
  // Decoded from the bytes where the view keeps them, when it keeps them in memory.
  Result<std::optional<Row>> row = std::nullopt;
  auto visited = kv::visit(view, table.keyspace, *key, [&](std::optional<std::string_view> stored) {
    row = row_from_stored(pk, stored);
  });
  if (!visited) return fail(std::move(visited.error()));
  return row;
}

Result<void> visit_row(const kv::KvRead& view, const TableHandle& table, const PropValue& pk,
                       RowVisitor& visitor) {
  auto key = value::sortable_value_bytes(pk);
  if (!key) return {};
  Result<void> decoded;
  auto visited = kv::visit(view, table.keyspace, *key, [&](std::optional<std::string_view> stored) {
    if (!stored) return;
    if (value::is_flat_prop_map(*stored)) {
      visitor.stored(pk, *stored);
      return;
    }
    auto row = row_from_stored(pk, stored);
    if (!row) {
      decoded = fail(std::move(row.error()));
      return;
    }
    visitor.decoded(**row);
  });
  if (!visited) return fail(std::move(visited.error()));
  return decoded;
}

Result<std::vector<Row>> index_lookup_eq(const kv::KvRead& view, const TableHandle& table,
                                         std::string_view column, const PropValue& value) {
  auto s = value::encode_sortable_value(value);
  if (!s) return fail(std::move(s.error()));
  kv::Bound upper = kv::Bound::unbounded();
  if (auto succ = kv::prefix_successor(*s)) upper = kv::Bound::excluded(std::move(*succ));
  return scan_index(view, table, column, kv::Bound::included(std::move(*s)), upper);
}

Result<std::pair<kv::Bound, kv::Bound>> value_key_range(const ValueBound& lower,
                                                        const ValueBound& upper) {
  auto lo = value::lower_bound_key(lower);
  if (!lo) return fail(std::move(lo.error()));
  auto hi = value::upper_bound_key(upper);
  if (!hi) return fail(std::move(hi.error()));
  return std::pair{std::move(*lo), std::move(*hi)};
}

Result<std::vector<Row>> index_lookup_range(const kv::KvRead& view, const TableHandle& table,
                                            std::string_view column, const ValueBound& lower,
                                            const ValueBound& upper) {
  auto range = value_key_range(lower, upper);
  if (!range) return fail(std::move(range.error()));
  return scan_index(view, table, column, range->first, range->second);
}

Result<std::vector<Row>> index_lookup_prefix(const kv::KvRead& view, const TableHandle& table,
                                             std::string_view column, std::string_view prefix) {
  auto range = prefix_key_range(*table.def, column, prefix);
  if (!range) return fail(std::move(range.error()));
  return scan_index(view, table, column, range->first, range->second);
}

Result<std::unique_ptr<RowIter>> index_prefix_stream(const kv::KvRead& view,
                                                     const TableHandle& table,
                                                     std::string_view column,
                                                     std::string_view prefix) {
  auto range = prefix_key_range(*table.def, column, prefix);
  if (!range) return fail(std::move(range.error()));
  return stream_index(view, table, column, range->first, range->second);
}

Result<std::unique_ptr<RowIter>> index_range_stream(const kv::KvRead& view,
                                                    const TableHandle& table,
                                                    std::string_view column,
                                                    const ValueBound& lower,
                                                    const ValueBound& upper, IndexValues values) {
  auto range = value_key_range(lower, upper);
  if (!range) return fail(std::move(range.error()));
  return stream_index(view, table, column, range->first, range->second, values);
}

Result<std::vector<Row>> index_entries_to_rows(const kv::KvRead& view, const TableHandle& table,
                                               std::string_view column,
                                               std::vector<kv::KvPair> entries) {
  auto col = indexed_column(*table.def, column);
  if (!col) return fail(std::move(col.error()));
  const ValueKind column_kind = (*col)->kind;
  const ValueKind pk_kind = primary_key_column(*table.def).kind;
  std::vector<Row> rows;
  rows.reserve(entries.size());
  for (const kv::KvPair& entry : entries) {
    auto row = resolve_index_entry(view, table, column, column_kind, pk_kind, entry.key);
    if (!row) return fail(std::move(row.error()));
    if (*row) rows.push_back(std::move(**row));
  }
  return rows;
}

std::unique_ptr<RowIter> rows_from_scan(const TableHandle& table,
                                        std::unique_ptr<kv::KvIter> scan) {
  return std::make_unique<ScanRowIter>(std::move(scan), primary_key_column(*table.def).kind);
}

Result<std::unique_ptr<RowIter>> index_rows_from_scan(const kv::KvRead& view,
                                                      const TableHandle& table,
                                                      std::string_view column,
                                                      std::unique_ptr<kv::KvIter> scan,
                                                      IndexValues values) {
  auto col = indexed_column(*table.def, column);
  if (!col) return fail(std::move(col.error()));
  return std::unique_ptr<RowIter>(std::make_unique<IndexScanRowIter>(
      view, table, column, (*col)->kind, std::move(scan), values));
}

}  // namespace vekdb::relational
