#include "lsm/lsm_store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <utility>

#include "lsm/block_cache.h"
#include "lsm/file_header.h"
#include "lsm/manifest.h"
#include "lsm/merge_iter.h"
#include "lsm/sstable_writer.h"
#include "lsm/storage_key.h"
#include "lsm/view_lookup.h"
#include "lsm/wal.h"
#include "value/text_format.h"

namespace vekdb::lsm {

using value::fail;
using value::fmt;

namespace {

// A commit of up to this many writes applies them to the active table in place, under the state
// lock; a larger one has its next table built by the side worker, and its write set freed by the
// releaser.
constexpr std::size_t kApplyInPlace = 64;
// Pending writes are settled when a write finds this many: a huge transaction's writes then wait
// beside its write set a few megabytes at a time, not all of them at once.
constexpr std::size_t kSettleAt = std::size_t{1} << 16;
// Log space set aside at a time, and how near its end the log may come before more is.
constexpr std::uint64_t kLogReserveChunk = 1 << 20;
constexpr std::uint64_t kLogReserveMargin = 64 << 10;

constexpr const char* kUnknownFileState =
    "database file is in an unknown state after a failed write ({}); reopen the database";
// Follows the failed write's text inside kUnknownFileState's parentheses.
constexpr const char* kCutFailed = "; cutting the file back failed: {}";
constexpr const char* kFileMovedAway =
    "the database file '{}' was moved, replaced or removed while open; compaction leaves that "
    "path alone";

// Whether `bytes` are what a write of `intended` that stopped part way leaves over zero bytes: a
// prefix of `intended` (perhaps all or none of it), then zero bytes.
bool torn_write_of(std::string_view bytes, std::string_view intended) {
  std::size_t same = 0;
  while (same < bytes.size() && same < intended.size() && bytes[same] == intended[same]) ++same;
  return bytes.find_first_not_of('\0', same) == std::string_view::npos;
}

// Whether the file holds no database yet and may be set up as a new one, which destroys nothing:
// it is empty or all zero bytes, or it is what a crash leaves while this store sets a file up.
// Setting up writes `manifest` at the end of the header zone first (so a crash never leaves a
// non-zero file shorter than the header), syncs it, then writes slot 0: a crash leaves the
// manifest and slot 0 each torn (a prefix of what was being written, then zeros) and slot 1 zero.
// Decided before the header is parsed, since a slot torn just after its magic reads as an
// unsupported version.
Result<bool> unset_file(os::File& file, std::string_view manifest) {
  auto length = file.length();
  if (!length) return fail(std::move(length.error()));
  if (*length > kHeaderSize + manifest.size()) return false;
  std::string bytes(static_cast<std::size_t>(*length), '\0');
  if (auto r = os::read_exact_at(file, 0, bytes); !r) return fail(std::move(r.error()));
  const std::string_view got(bytes);
  if (got.size() < kHeaderSize) return got.find_first_not_of('\0') == std::string_view::npos;
  const std::string slot = encode_header_slot(1, kHeaderSize, manifest);
  const std::string_view slot0 = got.substr(0, kHeaderSlotSize);
  return slot0 != slot && torn_write_of(slot0, slot) &&
         torn_write_of(got.substr(kHeaderSlotSize, kHeaderSlotSize), "") &&
         torn_write_of(got.substr(kHeaderSize), manifest);
}

// The merge sources of a storage-key range, newest first. An empty range has none.
std::vector<std::unique_ptr<MergeSource>> collect_sources(const LsmReadView& view,
                                                          const MemMap* write_set,
                                                          const KeyBound& lower,
                                                          const KeyBound& upper) {
  std::vector<std::unique_ptr<MergeSource>> sources;
  if (kv::range_is_empty(lower, upper)) return sources;
  sources.reserve(2 + view.frozen.size() + view.segments.size());
  if (write_set && !write_set->empty()) sources.push_back(memmap_source(*write_set, lower, upper));
  if (!view.active.empty()) sources.push_back(memmap_source(view.active.map, lower, upper));
  for (auto it = view.frozen.rbegin(); it != view.frozen.rend(); ++it) {
    sources.push_back(memmap_source((*it)->table.map, lower, upper));
  }
  for (auto it = view.segments.rbegin(); it != view.segments.rend(); ++it) {
    sources.push_back(segment_source(*it, lower, upper));
  }
  return sources;
}

// `bytes` into `to`, whose room a reused pair already has: no allocation, and none of the checks
// of an assignment that may alias. Inlined: a scan runs it twice per item.
[[gnu::always_inline]] inline void copy_into(std::string& to, std::string_view bytes) {
  to.resize(bytes.size());
  if (!bytes.empty()) std::memcpy(to.data(), bytes.data(), bytes.size());
}

// The KvIter of both views: the merge of a key space's range, with the key-space prefix cut off
// every key.
class ScanIter final : public kv::KvIter {
 public:
  ScanIter(MergeIter merge, std::size_t prefix_len)
      : merge_(std::move(merge)), prefix_len_(prefix_len) {}

  Result<bool> next(kv::KvPair& out) override {
    std::string_view key;
    std::string_view value;
    auto more = merge_.next_view(key, value);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return false;
    key.remove_prefix(prefix_len_);
    copy_into(out.key, key);
    copy_into(out.value, value);
    return true;
  }

  // The item as the merge hands it over, where it lies in a decoded block or a memory table:
  // a walk that reads each item once copies nothing.
  Result<bool> next_view(kv::KvPair& /*scratch*/, std::string_view& key,
                         std::string_view& value) override {
    auto more = merge_.next_view(key, value);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return false;
    key.remove_prefix(prefix_len_);
    return true;
  }

  // Steps without copying the items out (counting a range needs nothing else).
  Result<std::size_t> skip(std::size_t n) override {
    auto passed = merge_.skip(n);
    if (!passed) return fail(std::move(passed.error()));
    return n - *passed;
  }

  SizeHint size_hint() const override {
    if (!merge_.has_sources()) return {0, 0};
    return {};
  }

 private:
  MergeIter merge_;
  std::size_t prefix_len_;
};

std::unique_ptr<ScanIter> scan(const LsmReadView& view, const MemMap* write_set,
                               std::string_view keyspace, const kv::Bound& lower,
                               const kv::Bound& upper) {
  StorageRange range = storage_range(keyspace, lower, upper);
  return std::make_unique<ScanIter>(
      MergeIter(collect_sources(view, write_set, range.lower, range.upper),
                shared_prefix_of(range.lower, range.upper)),
      1 + keyspace.size());
}

// `table` with `write_set` applied, built on `write_set` itself (an O(1) copy) with the entries of
// `table` that the write set does not replace put in: for a write set far larger than the table
// this touches the table's entries only (and reads the write set once, for the byte total).
MemTable table_on_write_set(const MemTable& table, const MemMap& write_set) {
  MemTable out;
  out.map = write_set;
  for (const auto& [key, value] : write_set) out.bytes += key.size() + value.size();
  for (const auto& [key, value] : table.map) {
    if (out.map.contains(key.view())) continue;  // the write is newer
    out.map.insert_or_assign(key, value);
    out.bytes += key.size() + value.size();
  }
  return out;
}

MemKey storage_mem_key(std::string_view keyspace, std::string_view key) {
  const char length = keyspace_length_byte(keyspace);
  return MemKey::concat({std::string_view(&length, 1), keyspace, key});
}

// Counts the values of the first `n` entries of a write set once more, for a table that took
// their references over (MemTable::apply_all_taking_over_references) and is dropped after all:
// then the table and the write set each hold a count again.
void count_lent_values(const MemMap& write_set, std::size_t n) {
  for (auto it = write_set.begin(); n > 0; ++it, --n) {
    union Counted {
      explicit Counted(const MemValue& v) : value(v) {}
      ~Counted() {}
      MemValue value;
    } again(it->second);  // a copy never destroyed: the value counted once more
  }
}

// A write set whose values a table took over. When it goes, each entry's value is ended without
// being counted down (the table holds that count now), then its nodes and keys go as usual. Its
// nodes must be held by it alone, so that nobody else reads the entries changed then.
class LentWriteSet {
 public:
  explicit LentWriteSet(MemMap map) : map_(std::move(map)) {}
  LentWriteSet(LentWriteSet&&) noexcept = default;  // leaves the other empty
  ~LentWriteSet() {
    for (const auto& entry : map_) new (const_cast<MemValue*>(&entry.second)) MemValue();
  }

 private:
  MemMap map_;
};

// A commit's write set as the caches see it: storage keys hold their key space's name, so the
// keys of one key space are one run of the set.
class CommitWriteSet final : public kv::CommitWrites {
 public:
  explicit CommitWriteSet(const MemMap& write_set) : write_set_(write_set) {}

  Touch keys_written(std::string_view keyspace,
                     const std::function<void(std::string_view)>& each_key) const override {
    // Spelled on the stack where it fits: every cache asks at every commit.
    std::array<char, 128> local;
    std::string spelled;
    std::string_view prefix;
    if (keyspace.size() < local.size()) {
      local[0] = keyspace_length_byte(keyspace);
      if (!keyspace.empty()) std::memcpy(local.data() + 1, keyspace.data(), keyspace.size());
      prefix = std::string_view(local.data(), 1 + keyspace.size());
    } else {
      spelled = encode_keyspace_prefix(keyspace);
      prefix = spelled;
    }
    Touch touch = Touch::kNone;
    for (auto it = write_set_.lower_bound(prefix); it != write_set_.end(); ++it) {
      const std::string_view key = it->first.view();
      if (!key.starts_with(prefix)) break;
      each_key(key.substr(prefix.size()));
      touch = Touch::kKeys;
    }
    return touch;
  }

 private:
  const MemMap& write_set_;
};

Result<std::vector<kv::KvPair>> collect(kv::KvIter& it) {
  std::vector<kv::KvPair> out;
  kv::KvPair item;
  for (;;) {
    auto more = it.next(item);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return out;
    out.push_back(std::move(item));
  }
}

}  // namespace

// ---- LsmSnapshot ----

Result<std::optional<std::string>> LsmSnapshot::kv_get(std::string_view keyspace,
                                                       std::string_view key) const {
  return view_lookup(view_, nullptr, encode_storage_key(keyspace, key));
}

Result<void> LsmSnapshot::kv_get_each(std::string_view keyspace,
                                      std::span<const std::string_view> keys,
                                      std::vector<std::optional<std::string>>& out) const {
  return view_lookup_each(view_, nullptr, keyspace, keys, out);
}

Result<void> LsmSnapshot::kv_visit_each(std::string_view keyspace,
                                        std::span<const std::string_view> keys,
                                        kv::ValueVisitor& visit) const {
  return view_visit_each(view_, nullptr, keyspace, keys, visit);
}

Result<std::vector<kv::KvPair>> LsmSnapshot::kv_scan(std::string_view keyspace,
                                                     const kv::Bound& lower,
                                                     const kv::Bound& upper) const {
  return collect(*scan(view_, nullptr, keyspace, lower, upper));
}

Result<std::unique_ptr<kv::KvIter>> LsmSnapshot::kv_iter(std::string_view keyspace,
                                                         const kv::Bound& lower,
                                                         const kv::Bound& upper) const {
  return scan(view_, nullptr, keyspace, lower, upper);
}

kv::StoreCaches* LsmSnapshot::kv_store_caches() const {
  return &store_->caches_;
}

// ---- LsmWriteTxn ----

LsmWriteTxn::LsmWriteTxn(std::shared_ptr<LsmStore> store) : store_(std::move(store)) {
  store_->gate_.acquire();
  view_ = store_->read_view();
}

LsmWriteTxn::~LsmWriteTxn() {
  if (open_) finish();
}

void LsmWriteTxn::finish() {
  open_ = false;
  view_ = LsmReadView();
  write_set_.clear();
  store_->release_pending();
  store_->gate_.release();
}

bool LsmWriteTxn::has_writes() const {
  // Once finished, the store's pending writes are another transaction's.
  return open_ && (!write_set_.empty() || !store_->pending_writes_.empty());
}

namespace {

// Where `a` and `b` first differ from `i` on, looking no further than `n`.
std::size_t matching_until(std::string_view a, std::string_view b, std::size_t i, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time wherever both have them, even past `n`.
    for (; i < n && i + 8 <= a.size() && i + 8 <= b.size(); i += 8) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) return std::min(n, i + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return std::min(i, n);
}

// Sorts `order` (writes of `pending` whose keys share their first `from` bytes, listed by `at`
// ascending) by key, equal keys keeping that order: by the eight bytes past the prefix all their
// keys share (a key-space name, mostly), where keys of random bytes differ, then each run of keys
// equal there by what follows. Equal keys end with equal words, and keys of equal words are
// neighbours.
void sort_pending(const std::vector<std::pair<MemKey, MemValue>>& pending,
                  std::span<PendingWriteOrder> order, std::vector<PendingWriteOrder>& spare,
                  std::size_t from) {
  using Order = PendingWriteOrder;
  const std::string_view first = pending[order.front().at].first.view();
  std::size_t shared = first.size();
  for (const Order& o : order) {
    const std::string_view k = pending[o.at].first.view();
    shared = matching_until(first, k, from, std::min(shared, k.size()));
  }
  // The bits some words have and others lack.
  std::uint64_t any = 0;
  std::uint64_t all = ~std::uint64_t{0};
  for (Order& o : order) {
    // Words that differ order as the keys do.
    o.word = BytesOrder::probe(pending[o.at].first.view().substr(shared)).head;
    any |= o.word;
    all &= o.word;
  }
  const std::uint64_t differ = any ^ all;
  const auto by_word = [](const Order& a, const Order& b) {
    return a.word != b.word ? a.word < b.word : a.at < b.at;
  };
  constexpr std::size_t kRadixFrom = 64;
  if (order.size() < kRadixFrom) {
    std::sort(order.begin(), order.end(), by_word);
  } else {
    // By the three highest bytes in which the words differ, least significant first (stable, so
    // equal words keep the order of `at`), then each run equal in those by a comparison sort:
    // short, for words of random bytes.
    int digits[3];
    int chosen = 0;
    int lowest = 8;
    for (int d = 7; d >= 0 && chosen < 3; --d) {
      if ((differ >> (8 * d)) & 0xFF) digits[chosen++] = lowest = d;
    }
    std::array<std::array<std::uint32_t, 256>, 3> counts{};
    for (const Order& o : order) {
      for (int k = 0; k < chosen; ++k) ++counts[k][(o.word >> (8 * digits[k])) & 0xFF];
    }
    spare.resize(order.size());
    std::span<Order> from_buf = order;
    std::span<Order> to_buf(spare.data(), spare.size());
    for (int k = chosen - 1; k >= 0; --k) {
      const int shift = 8 * digits[k];
      auto& count = counts[k];
      std::uint32_t sum = 0;
      for (auto& c : count) sum += std::exchange(c, sum);
      for (const Order& o : from_buf) to_buf[count[(o.word >> shift) & 0xFF]++] = o;
      std::swap(from_buf, to_buf);
    }
    if (from_buf.data() != order.data()) std::copy(from_buf.begin(), from_buf.end(), order.begin());
    const std::uint64_t mask = lowest == 8 ? 0 : ~std::uint64_t{0} << (8 * lowest);
    if ((differ & ~mask) != 0) {
      for (std::size_t run = 0; run < order.size();) {
        std::size_t end = run + 1;
        while (end < order.size() && ((order[end].word ^ order[run].word) & mask) == 0) ++end;
        if (end - run > 1) std::sort(order.begin() + run, order.begin() + end, by_word);
        run = end;
      }
    }
  }
  for (std::size_t run = 0; run < order.size();) {
    std::size_t end = run + 1;
    while (end < order.size() && order[end].word == order[run].word) ++end;
    if (end - run > 1) {
      // Equal in those eight bytes: a run of keys longer still, sorted by the bytes after them,
      // unless they end within them.
      bool longer = true;
      for (std::size_t i = run; longer && i < end; ++i) {
        longer = pending[order[i].at].first.size() > shared + 8;
      }
      auto sub = order.subspan(run, end - run);
      if (longer) {
        sort_pending(pending, sub, spare, shared + 8);
      } else {
        std::sort(sub.begin(), sub.end(), [&](const Order& a, const Order& b) {
          const auto c = kv::compare_bytes(pending[a.at].first.view(), pending[b.at].first.view());
          return c != 0 ? c < 0 : a.at < b.at;
        });
      }
    }
    run = end;
  }
}

}  // namespace

void LsmWriteTxn::settle() const {
  auto& pending = store_->pending_writes_;
  // Once finished, the store's pending writes are another transaction's.
  if (!open_ || pending.empty()) return;
  // Below this a sort costs more than it saves, and the writes of one row go in as they came.
  constexpr std::size_t kSortFrom = 64;
  if (pending.size() < kSortFrom) {
    std::size_t done = 0;
    try {
      for (; done < pending.size(); ++done) {
        write_set_.insert_or_assign(std::move(pending[done].first),
                                    std::move(pending[done].second));
      }
    } catch (...) {
      // The write that failed and those after it stay pending; none of them was taken.
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
      throw;
    }
    pending.clear();
    return;
  }
  auto& order = store_->pending_order_;
  order.clear();
  order.reserve(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    order.push_back({0, static_cast<std::uint32_t>(i)});
  }
  sort_pending(pending, order, store_->pending_spare_, 0);
  // Of a key written more than once, the last write stays; the others are dropped, and marked so
  // by an empty key (no storage key is empty: each starts with its key space's length byte).
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto& write = pending[order[i].at];
    if (i + 1 < order.size() && order[i + 1].word == order[i].word &&
        pending[order[i + 1].at].first.view() == write.first.view()) {
      write = {};
      continue;
    }
    order[kept++] = order[i];
  }
  order.resize(kept);
  std::size_t done = 0;
  try {
    if (write_set_.empty()) {
      write_set_ = MemMap::from_sorted(kept, [&](std::size_t i) -> std::pair<MemKey, MemValue>&& {
        return std::move(pending[order[i].at]);
      });
    } else {
      for (; done < kept; ++done) {
        auto& [key, value] = pending[order[done].at];
        write_set_.insert_or_assign(std::move(key), std::move(value));
      }
    }
  } catch (...) {
    // What was handled leaves the list; the write that failed and the others stay, in their order.
    for (std::size_t j = 0; j < done; ++j) pending[order[j].at].first = MemKey();
    std::erase_if(pending, [](const auto& write) { return write.first.size() == 0; });
    throw;
  }
  pending.clear();
}

void LsmWriteTxn::check_open() const {
  if (!open_) throw std::logic_error("write transaction used after its commit");
}

Result<std::optional<std::string>> LsmWriteTxn::kv_get(std::string_view keyspace,
                                                       std::string_view key) const {
  check_open();
  settle();
  return view_lookup(view_, &write_set_, encode_storage_key(keyspace, key));
}

Result<void> LsmWriteTxn::kv_get_each(std::string_view keyspace,
                                      std::span<const std::string_view> keys,
                                      std::vector<std::optional<std::string>>& out) const {
  check_open();
  settle();
  return view_lookup_each(view_, &write_set_, keyspace, keys, out);
}

Result<void> LsmWriteTxn::kv_visit_each(std::string_view keyspace,
                                        std::span<const std::string_view> keys,
                                        kv::ValueVisitor& visit) const {
  check_open();
  settle();
  return view_visit_each(view_, &write_set_, keyspace, keys, visit);
}

Result<std::vector<kv::KvPair>> LsmWriteTxn::kv_scan(std::string_view keyspace,
                                                     const kv::Bound& lower,
                                                     const kv::Bound& upper) const {
  check_open();
  settle();
  write_set_walked_ = true;
  return collect(*scan(view_, &write_set_, keyspace, lower, upper));
}

Result<std::unique_ptr<kv::KvIter>> LsmWriteTxn::kv_iter(std::string_view keyspace,
                                                         const kv::Bound& lower,
                                                         const kv::Bound& upper) const {
  check_open();
  settle();
  write_set_walked_ = true;
  return scan(view_, &write_set_, keyspace, lower, upper);
}

Result<void> LsmWriteTxn::kv_put(std::string_view keyspace, std::string_view key,
                                 std::string_view value) {
  check_open();
  // Settled before this write joins them, so that a settle that throws leaves the write out.
  if (store_->pending_writes_.size() >= kSettleAt) settle();
  store_->pending_writes_.emplace_back(storage_mem_key(keyspace, key), SharedBytes::copy_of(value));
  return {};
}

Result<void> LsmWriteTxn::kv_delete(std::string_view keyspace, std::string_view key) {
  check_open();
  if (store_->pending_writes_.size() >= kSettleAt) settle();  // as in kv_put
  store_->pending_writes_.emplace_back(storage_mem_key(keyspace, key), MemValue());
  return {};
}

kv::StoreCaches* LsmWriteTxn::kv_store_caches() const {
  return &store_->caches_;
}

bool LsmWriteTxn::kv_has_pending_write(std::string_view keyspace, std::string_view key) const {
  // Asked several times by every row write (whether a cache may serve it), mostly of a write set
  // that is empty or small: the storage key is spelled on the stack where it fits.
  const char length = keyspace_length_byte(keyspace);  // refuses a name too long, as ever
  settle();
  if (write_set_.empty()) return false;
  std::array<char, 128> local;
  const std::size_t size = 1 + keyspace.size() + key.size();
  if (size > local.size()) {
    return write_set_.find(storage_mem_key(keyspace, key).view()) != nullptr;
  }
  local[0] = length;
  if (!keyspace.empty()) std::memcpy(local.data() + 1, keyspace.data(), keyspace.size());
  if (!key.empty()) std::memcpy(local.data() + 1 + keyspace.size(), key.data(), key.size());
  return write_set_.find(std::string_view(local.data(), size)) != nullptr;
}

Result<void> LsmWriteTxn::kv_commit() {
  check_open();
  settle();
  view_ = LsmReadView();  // so the store can change its active table in place
  // No walk over the write set was ever made (one may still hold some of its nodes), and nothing
  // else holds its root: its nodes are the transaction's alone, so the table may take its values
  // over.
  const bool lend_values = !write_set_walked_ && !write_set_.shared();
  bool values_taken = false;
  Result<void> result;
  try {
    result = store_->commit_write_set(write_set_, lend_values, values_taken);
  } catch (...) {
    // A table installed before the failure holds the values now.
    if (values_taken) LentWriteSet{std::move(write_set_)};
    throw;
  }
  // The table took what it needs of the write set (its values are shared, or taken over); a large
  // one's nodes are freed beside whatever the caller does next. A write set that became the table
  // itself (a bulk load into an empty table) is only let go of here: kept for free_retired, it
  // would hold the table's root shared with the table's own retired version, neither ever counted
  // as free.
  if (values_taken) {
    // Freed with the job, on the releaser.
    store_->releaser_.run([write_set = LentWriteSet(std::move(write_set_))] {});
  } else if (write_set_.size() > kApplyInPlace && !write_set_.shared()) {
    store_->retire(std::move(write_set_));
  }
  finish();
  return result;
}

// ---- LsmStore ----

LsmStore::LsmStore(Token, os::FileSystem& fs, std::string path, std::string file_path,
                   LsmOptions options)
    : fs_(fs), path_(std::move(path)), file_path_(std::move(file_path)), options_(options) {}

LsmStore::~LsmStore() {
  if (file_ && log_reserved_end_ != 0) file_->release_reserved();
}

LsmReadView LsmStore::read_view() const {
  std::shared_lock lock(state_mu_);
  return LsmReadView{active_, frozen_, segments_, commit_number_, memo_};
}

Result<std::unique_ptr<kv::KvRead>> LsmStore::kv_begin_read() {
  return std::make_unique<LsmSnapshot>(shared_from_this(), read_view());
}

Result<std::unique_ptr<kv::KvWrite>> LsmStore::kv_begin_write() {
  return std::make_unique<LsmWriteTxn>(shared_from_this());
}

void LsmStore::release_scratch() {
  // Kept between commits so that a stream of commits allocates nothing for its frames, but not
  // after a huge one.
  constexpr std::size_t kKeepBytes = 4 << 20;
  if (wal_frame_.capacity() > kKeepBytes) std::string().swap(wal_frame_);
  if (wal_records_.capacity() * sizeof(WalRecordView) > kKeepBytes) {
    std::vector<WalRecordView>().swap(wal_records_);
  }
  wal_records_.clear();
}

void LsmStore::release_pending() {
  pending_writes_.clear();
  // Kept between transactions, but not after a huge one.
  constexpr std::size_t kKeepBytes = 4 << 20;
  if (pending_writes_.capacity() * sizeof(pending_writes_[0]) > kKeepBytes) {
    std::vector<std::pair<MemKey, MemValue>>().swap(pending_writes_);
  }
  if (pending_order_.capacity() * sizeof(PendingWriteOrder) > kKeepBytes) {
    std::vector<PendingWriteOrder>().swap(pending_order_);
    std::vector<PendingWriteOrder>().swap(pending_spare_);
  }
}

std::optional<CoreError> LsmStore::check_file_state() const {
  if (!broken_) return std::nullopt;
  return CoreError::backend(fmt(kUnknownFileState, *broken_));
}

std::optional<CoreError> LsmStore::restore_file_length(std::uint64_t length,
                                                       const CoreError& failure) {
  log_reserved_end_ = 0;  // the cut may have given the space back
  auto cut = file_->set_length(length);
  if (cut) cut = file_->sync();
  if (cut) return std::nullopt;
  mark_file_state_unknown(failure, &cut.error());
  return check_file_state();
}

void LsmStore::mark_file_state_unknown(const CoreError& failure, const CoreError* cut_failure) {
  broken_ = value::fmt_core_error(failure);
  if (cut_failure != nullptr) {
    *broken_ += fmt(kCutFailed, value::fmt_core_error(*cut_failure));
  }
}

Result<std::shared_ptr<os::File>> LsmStore::open_and_lock() {
  // A compaction of the store holding the database renames a fresh file over the path. An open
  // that reached the old file just before it may get the old file's lock once its holder lets go
  // of it, and would then run a second store on a file nobody reaches any more. So the path must
  // still name the file once it is locked; if not, the open starts again on what the path names
  // now (normally the holder's new file, whose lock it then cannot take).
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto opened = open_database_file(fs_, file_path_);
    if (!opened) return fail(std::move(opened.error()));
    std::shared_ptr<os::File> file = std::move(*opened);
    if (auto r = lock_database_file(*file, path_); !r) return fail(std::move(r.error()));
    auto same = os::path_names_file(fs_, file_path_, *file);
    if (!same) return fail(std::move(same.error()));
    if (*same) return file;
  }
  // Replaced at every attempt: something else keeps rewriting the database.
  return fail(CoreError::database_locked(path_));
}

Result<void> LsmStore::check_path_names(os::File& file) {
  auto same = os::path_names_file(fs_, file_path_, file);
  if (!same) return fail(std::move(same.error()));
  if (!*same) return fail(CoreError::backend(fmt(kFileMovedAway, path_)));
  return {};
}

Result<void> LsmStore::load() {
  auto locked = open_and_lock();
  if (!locked) return fail(std::move(locked.error()));
  std::shared_ptr<os::File> file = std::move(*locked);
  (void)fs_.remove(file_path_ + ".compact.tmp");  // what an interrupted compaction leaves

  Manifest manifest;
  manifest.next_sstable_id = 1;
  const std::string first_manifest = encode_manifest_at(manifest, kHeaderSize);
  auto unset = unset_file(*file, first_manifest);
  if (!unset) return fail(std::move(unset.error()));
  std::optional<HeaderSlot> header;
  if (!*unset) {
    auto read = read_database_header(*file);
    if (!read) return fail(std::move(read.error()));
    // No header, yet not a file this store may set up: someone else's, left untouched.
    if (!*read) return fail(CoreError::backend(kNoValidSlot));
    header = **read;
  }
  std::uint64_t manifest_end = 0;  // where the current manifest ends in the file
  if (!header) {
    // A new database: the first manifest at the end of the header zone, then slot 0 naming it.
    const std::string& bytes = first_manifest;
    // The file held nothing: on failure it is emptied again, so the next open starts afresh
    // whatever the failed write left.
    auto abandon = [&](CoreError error) {
      if (file->set_length(0)) (void)file->sync();
      return fail(std::move(error));
    };
    if (auto r = write_at_offset(*file, kHeaderSize, bytes); !r) return abandon(r.error());
    if (auto r = file->sync(); !r) return abandon(r.error());
    auto slot = write_header_slot(*file, 0, 1, kHeaderSize, bytes);
    if (!slot) return abandon(slot.error());
    // The file itself may be new: its directory entry is durable only once the directory is.
    if (auto r = fs_.sync_parent_directory(file_path_); !r) return fail(std::move(r.error()));
    std::tie(header_seq_, header_slot_) = *slot;
    manifest.wal_region_start = kHeaderSize + bytes.size();
    manifest_len_ = bytes.size();
    manifest_end = manifest.wal_region_start;
  } else {
    auto bytes = read_manifest_bytes(*file, *header);
    if (!bytes) return fail(std::move(bytes.error()));
    auto decoded = decode_manifest(*bytes);
    if (!decoded) {
      return fail(CoreError::corruption(
          fmt("manifest undecodable: {}", value::fmt_core_error(decoded.error()))));
    }
    manifest = std::move(*decoded);
    header_seq_ = header->seq;
    header_slot_ = header->slot;
    manifest_len_ = header->manifest_len;
    // Within the file: the manifest was read from there.
    manifest_end = header->manifest_offset + header->manifest_len;
  }

  auto length = file->length();
  if (!length) return fail(std::move(length.error()));
  // Frames appended at the end of a file whose log region starts beyond it would never be
  // replayed: refuse such a manifest rather than lose every later commit.
  if (manifest.wal_region_start > *length) {
    return fail(CoreError::corruption(
        fmt("manifest places the write-ahead log at offset {}, beyond the end of the file ({} "
            "bytes)",
            manifest.wal_region_start, *length)));
  }
  // Replay cuts the file where the log stops, so a log region that starts inside the header, the
  // manifest or a segment would cut that data away: refuse such a manifest, changing nothing.
  std::uint64_t data_end = std::max(kHeaderSize, manifest_end);
  for (const SstableRef& ref : manifest.sstables) {
    const std::uint64_t end =
        ref.length > ~std::uint64_t{0} - ref.offset ? ~std::uint64_t{0} : ref.offset + ref.length;
    data_end = std::max(data_end, end);
  }
  if (manifest.wal_region_start < data_end) {
    return fail(CoreError::corruption(
        fmt("manifest places the write-ahead log at offset {}, inside the data it names (which "
            "ends at offset {})",
            manifest.wal_region_start, data_end)));
  }
  auto replay = wal_replay(*file, manifest.wal_region_start);
  if (!replay) return fail(std::move(replay.error()));
  if (replay->end < *length) {
    // A torn last frame, or what an interrupted flush appended: cut off, so new frames follow the
    // last good one.
    if (auto r = file->set_length(replay->end); !r) return fail(std::move(r.error()));
    if (auto r = file->sync(); !r) return fail(std::move(r.error()));
  }
  for (WalBatch& batch : replay->batches) {
    for (WalRecord& record : batch) {
      MemValue value;
      if (record.value) value = SharedBytes::copy_of(*record.value);
      active_.apply(MemKey::copy_of(record.key), std::move(value));
    }
  }

  std::uint64_t next_id = manifest.next_sstable_id;
  for (const SstableRef& ref : manifest.sstables) {
    auto sst = sstable_open(file, ref.generation, ref.offset, ref.length);
    if (!sst) return fail(std::move(sst.error()));
    segments_.push_back(std::move(*sst));
    // A new segment must be newer than every listed one, whatever the manifest's counter says.
    if (ref.generation >= next_id) next_id = ref.generation + 1;
  }
  std::stable_sort(segments_.begin(), segments_.end(),
                   [](const auto& a, const auto& b) { return a->generation < b->generation; });

  next_sstable_id_ = next_id;
  wal_region_start_ = manifest.wal_region_start;
  log_end_ = replay->end;
  file_ = std::move(file);
  return {};
}

Result<void> LsmStore::commit_write_set(const MemMap& write_set, bool lend_values,
                                        bool& values_taken) {
  values_taken = false;
  if (write_set.empty()) return {};
  // Readers pick up the active table under the state lock, so what is done while it is held
  // exclusively delays every read that starts meanwhile: only a few writes are applied there, in
  // place where no snapshot shares the table. A larger write set is applied to a copy of the table
  // outside the lock, by the side worker while this thread writes and syncs the frame (the writer
  // gate keeps the table from changing meanwhile; a commit that fails drops the copy), and the
  // lock is held only for the swap. A write set far larger than the table (a bulk load) becomes the
  // new table with the table's other entries put in. (Merging the two into a new table in one
  // ordered pass took 1.3 to 4 times as long as the copy's one walk, at every size tried.)
  //
  // The copy takes over the references of the table's nodes it copies instead of counting them
  // again (kv::PersistentMap::Takeover); once it is installed, the replaced table's copied nodes
  // are freed without counting them down when no reader holds it, else counted for the copy.
  // With `lend_values` it also takes over the write set's references to its values: the write
  // set's entries are read (by the frame, beside the build) but never counted up or down, the
  // write set being dropped leaving its values once the commit took effect; a build or commit
  // that fails counts the values lent so far once more instead.
  constexpr std::size_t kOnWriteSetRatio = 4;
  std::optional<MemTable> next;
  // Declared after `next`, so that on the way out it settles before the copy is dropped.
  MemMap::Takeover takeover;
  const bool building = write_set.size() > kApplyInPlace;
  bool lent = false;  // `next` holds every value of the write set uncounted (set by the build)
  // Declared after `next`: should `next` be dropped holding them, the values lent are counted
  // once more first.
  struct CountLentBack {
    const MemMap& write_set;
    bool& lent;
    ~CountLentBack() {
      if (lent) count_lent_values(write_set, write_set.size());
    }
  } count_lent_back{write_set, lent};
  if (building) {
    MemTable current;
    {
      std::shared_lock lock(state_mu_);
      current = active_;
    }
    side_.run(
        [&next, &takeover, &lent, &write_set, lend_values, current = std::move(current)]() mutable {
          if (current.entries() * kOnWriteSetRatio <= write_set.size()) {
            next = table_on_write_set(current, write_set);
          } else {
            std::size_t applied = 0;
            try {
              if (lend_values) {
                current.apply_all_taking_over_references(write_set, takeover, applied);
              } else {
                current.apply_all_taking_over(write_set, takeover, applied);
              }
            } catch (...) {
              takeover.keep_old();  // before the copy goes
              if (lend_values) count_lent_values(write_set, applied);
              throw;
            }
            takeover.finish();
            next = std::move(current);
            lent = lend_values;
          }
        });
  }
  Result<void> durable;
  try {
    durable = append_commit_frame(write_set);
  } catch (...) {
    side_.wait();  // the job reads the write set and writes `next`, both about to go
    throw;
  }
  if (building) side_.wait();
  if (!durable) {
    takeover.keep_old();
    if (std::exchange(lent, false)) count_lent_values(write_set, write_set.size());
    if (next) retire(std::move(next->map));
    return durable;
  }
  // Only writers change the number, and the writer gate is held.
  const std::uint64_t number = commit_number_ + 1;
  const CommitWriteSet writes(write_set);
  caches_.before_commit_visible(number, writes);
  std::shared_ptr<kv::StateMemo> memo = kv::StateMemo::after(memo_, number, writes);

  // Durable: now visible.
  bool flush;
  {
    std::unique_lock lock(state_mu_);
    if (next) {
      std::swap(active_, *next);  // the old table is let go of below, outside the lock
      values_taken = std::exchange(lent, false);
    } else {
      for (const auto& [key, value] : write_set) active_.apply(key, value);
    }
    commit_number_ = number;
    std::swap(memo_, memo);  // the old one is let go of outside the lock
    // Frozen tables left by a failed flush are retried at every commit.
    flush = active_.bytes >= options_.memtable_flush_bytes || !frozen_.empty();
  }
  if (next) {
    if (takeover.release_old(next->map)) {
      // Nobody else held the old table: its copied nodes are freed on the releaser.
      releaser_.run([takeover = std::move(takeover)]() mutable { takeover = MemMap::Takeover(); });
    } else {
      retire(std::move(next->map));
    }
  }

  if (flush) {
    // The commit has taken effect whatever the flush does; its failure is kept for lsm_compact
    // and lsm_verify_integrity to report, and the flush is retried.
    auto flushed = flush_memtable();
    std::unique_lock lock(state_mu_);
    if (flushed) {
      pending_error_.reset();
    } else {
      pending_error_ = std::move(flushed.error());
    }
  }
  free_retired();
  return {};
}

namespace {

// A commit of more writes than this streams its frame to the file as it encodes it (a bulk load's
// frame is hundreds of megabytes, and building it whole first costs as much again in fresh memory
// to fault in); a smaller one builds its frame and writes it in one call.
constexpr std::size_t kStreamFrameAbove = 4096;

// Calls `f` with each write of `write_set` as a log record, in key order. The values lie wherever
// they were allocated: each is asked for a few entries ahead.
template <class F>
void for_each_record(const MemMap& write_set, F&& f) {
  constexpr std::size_t kAhead = 8;
  auto ahead = write_set.begin();
  std::size_t ahead_left = write_set.size();  // counted, so no position is compared with the end
  for (; ahead_left > 0 && write_set.size() - ahead_left < kAhead; --ahead_left, ++ahead) {
    ahead->second.prefetch();
  }
  for (const auto& [key, value] : write_set) {
    if (ahead_left > 0) {
      ahead->second.prefetch();
      ++ahead;
      --ahead_left;
    }
    f(WalRecordView{key.view(),
                    value ? std::optional<std::string_view>(value.view()) : std::nullopt});
  }
}

}  // namespace

Result<void> LsmStore::append_commit_frame(const MemMap& write_set) {
  // The writer gate is held: the scratch buffers are this commit's alone.
  const bool streamed = write_set.size() > kStreamFrameAbove;
  std::vector<WalRecordView>& records = wal_records_;
  std::uint64_t payload_size = 8;
  if (streamed) {
    for_each_record(write_set, [&](const WalRecordView& r) { payload_size += wal_record_size(r); });
  } else {
    records.clear();
    records.reserve(write_set.size());
    for_each_record(write_set, [&](const WalRecordView& r) { records.push_back(r); });
  }
  std::lock_guard lock(file_mu_);
  if (auto e = check_file_state()) return fail(std::move(*e));
  // The log's space is set aside a chunk at a time ahead of its end, so that the sync of a frame
  // that crosses into a new block of the file does not also record the block's allocation.
  if (log_end_ + kLogReserveMargin > log_reserved_end_) {
    file_->reserve(log_end_, kLogReserveChunk);
    log_reserved_end_ = log_end_ + kLogReserveChunk;
  }
  auto end = streamed ? stream_commit_frame(write_set, payload_size)
                      : wal_append_frame_at(*file_, log_end_, records, wal_frame_);
  release_scratch();
  // Whatever part of the frame reached the file is cut off again, so the commit reported as
  // failed cannot come back at the next open and later frames follow the last good one. A frame
  // that could not be cut off may come back whole, so then the commit's outcome is unknown, and
  // its caller (who might otherwise write it again) is told so.
  if (!end) {
    if (auto unknown = restore_file_length(log_end_, end.error())) return fail(std::move(*unknown));
    return fail(std::move(end.error()));
  }
  log_end_ = *end;
  return {};
}

Result<std::uint64_t> LsmStore::stream_commit_frame(const MemMap& write_set,
                                                    std::uint64_t payload_size) {
  auto stream = WalFrameStream::open(*file_, log_end_, write_set.size(), payload_size, wal_frame_);
  if (!stream) return fail(std::move(stream.error()));
  Result<void> added;
  for_each_record(write_set, [&](const WalRecordView& r) {
    if (added) added = stream->add(r);
  });
  if (!added) return fail(std::move(added.error()));
  return stream->finish();
}

void LsmStore::retire(MemMap map) {
  if (map.shared()) {
    retired_.maps.push_back(std::move(map));
    return;
  }
  // Held by nobody else: its nodes are freed now, on the releaser, while this thread goes on.
  releaser_.run([map = std::move(map)]() mutable { map = MemMap(); });
}

void LsmStore::retire(std::vector<std::shared_ptr<const Sstable>> segments,
                      std::shared_ptr<os::File> file) {
  for (auto& s : segments) retired_.segments.push_back(std::move(s));
  if (file) retired_.files.push_back(std::move(file));
}

void LsmStore::free_retired() {
  // A table version's last holder gone, it goes to the releaser (a written frozen table takes
  // many milliseconds to free).
  std::erase_if(retired_.maps, [this](MemMap& m) {
    if (m.shared()) return false;
    retire(std::move(m));
    return true;
  });
  // So do segments and files nobody else holds. A file counts as free when the only
  // holders besides this list are the segments handed over with it.
  std::vector<std::shared_ptr<const Sstable>> segments;
  std::erase_if(retired_.segments, [&](auto& s) {
    if (s.use_count() != 1) return false;
    segments.push_back(std::move(s));
    return true;
  });
  std::vector<std::shared_ptr<os::File>> files;
  std::erase_if(retired_.files, [&](auto& f) {
    const auto held = std::ranges::count_if(segments, [&](const auto& s) { return s->file == f; });
    if (f.use_count() != 1 + held) return false;
    files.push_back(std::move(f));
    return true;
  });
  if (!segments.empty() || !files.empty()) {
    releaser_.run([segments = std::move(segments), files = std::move(files)]() mutable {
      segments.clear();  // first: they hold the files
      files.clear();
    });
  }
  // So are the blocks this thread read that readers have evicted since.
  BlockCache::shared().release_strays();
}

Result<void> LsmStore::flush_memtable(bool* compacted) {
  std::vector<std::shared_ptr<const FrozenTable>> tables;
  {
    std::unique_lock lock(state_mu_);
    if (!active_.empty()) {
      frozen_.push_back(std::make_shared<const FrozenTable>(
          FrozenTable{std::exchange(active_, MemTable()), next_sstable_id_++}));
    }
    tables = frozen_;
  }
  if (tables.empty()) return {};

  std::size_t segment_count = 0;
  {
    std::lock_guard lock(file_mu_);
    if (auto e = check_file_state()) return fail(std::move(*e));
    // On failure everything from here is cut off, so the log stays one run of frames from
    // wal_region_start and the frames of the frozen tables stay where replay finds them. A flush
    // changes no contents: should the cut fail, the current header still names the log, whose
    // replay stops where the cut should have been, so every commit is there either way and the
    // flush reports its own failure (later writes are refused all the same).
    const std::uint64_t start = log_end_;
    auto cut_back = [&](CoreError failure) {
      (void)restore_file_length(start, failure);
      return fail(std::move(failure));
    };
    const SstableWriteOptions write_options{options_.block_size_bytes, options_.compression};

    std::vector<std::shared_ptr<const Sstable>> written;
    for (const auto& table : tables) {
      MemTableEntrySource source(table->table.map);
      auto sst =
          sstable_write(file_, table->generation, source, table->table.entries(), write_options);
      if (!sst) return cut_back(std::move(sst.error()));
      written.push_back(std::move(*sst));
    }

    Manifest manifest;
    {
      std::shared_lock state(state_mu_);
      manifest.next_sstable_id = next_sstable_id_;
      for (const auto& s : segments_) {
        manifest.sstables.push_back(SstableRef{s->generation, s->offset, s->length});
      }
    }
    for (const auto& s : written) {
      manifest.sstables.push_back(SstableRef{s->generation, s->offset, s->length});
    }
    const std::uint64_t manifest_offset = written.back()->offset + written.back()->length;
    const std::string bytes = encode_manifest_at(manifest, manifest_offset);
    if (auto r = write_at_offset(*file_, manifest_offset, bytes); !r) {
      return cut_back(std::move(r.error()));
    }
    if (auto r = file_->sync(); !r) return cut_back(std::move(r.error()));

    auto slot = write_header_slot(*file_, header_seq_, header_slot_, manifest_offset, bytes);
    if (!slot) {
      // The slot may or may not have reached the disk. Blank it so the previous slot is current
      // for sure before the segments it would name are cut off; if even that fails, leave the
      // file as it is (either slot then names a consistent state) and refuse further writes.
      const std::string blank(kHeaderSlotSize, '\0');
      auto undo = write_at_offset(*file_, (1 - header_slot_) * kHeaderSlotSize, blank);
      if (undo) undo = file_->sync();
      if (!undo) {
        mark_file_state_unknown(slot.error());
        return fail(std::move(slot.error()));
      }
      return cut_back(std::move(slot.error()));
    }
    std::tie(header_seq_, header_slot_) = *slot;
    log_end_ = manifest_offset + bytes.size();

    // Installed before the file mutex is released, so the integrity check and the statistics,
    // which read both, never see the new file state with the old segment list.
    std::unique_lock state(state_mu_);
    segments_.insert(segments_.end(), written.begin(), written.end());
    // The tables written are the oldest frozen ones: only writers freeze, and this one holds the
    // gate.
    frozen_.erase(frozen_.begin(), frozen_.begin() + static_cast<std::ptrdiff_t>(tables.size()));
    wal_region_start_ = log_end_;
    manifest_len_ = bytes.size();
    segment_count = segments_.size();
  }
  for (const auto& table : tables) retire(table->table.map);
  tables.clear();

  if (segment_count >= options_.compaction_trigger_files) {
    if (compacted) *compacted = true;
    return compact_all_into_new_file(false);
  }
  return {};
}

Result<std::shared_ptr<LsmStore>> open_lsm_store(os::FileSystem& fs, const std::string& path,
                                                 const LsmOptions& options) {
  const std::string dir = os::parent_directory(path);
  if (!dir.empty()) {
    if (auto r = fs.create_directories(dir); !r) return fail(std::move(r.error()));
  }
  auto file_path = fs.resolve_links(path);
  if (!file_path) return fail(std::move(file_path.error()));
  auto store =
      std::make_shared<LsmStore>(LsmStore::Token{}, fs, path, std::move(*file_path), options);
  if (auto r = store->load(); !r) return fail(std::move(r.error()));
  return store;
}

Result<std::shared_ptr<LsmStore>> open_lsm_store(const std::string& path,
                                                 const LsmOptions& options) {
  return open_lsm_store(os::real_file_system(), path, options);
}

}  // namespace vekdb::lsm
