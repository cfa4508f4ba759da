#include "kv/mem_store.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cstring>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

namespace vekdb::kv {

using mem_detail::KeyMap;
using mem_detail::SpaceMap;
using value::fail;

namespace mem_detail {

void WriterGate::acquire() {
  std::unique_lock lock(mutex_);
  free_.wait(lock, [this] { return !held_; });
  held_ = true;
}

void WriterGate::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  free_.notify_one();
}

}  // namespace mem_detail

namespace {

// Copies `from` into `to`, which never holds it. The entries of a range are about as long as one
// another, so a pair filled again mostly has the room already, and the bytes go straight in.
void copy_bytes(std::string& to, std::string_view from) {
  // The room handed over may be larger than asked for (a string that grows takes more).
  to.resize_and_overwrite(from.size(), [from](char* p, std::size_t) {
    if (!from.empty()) std::memcpy(p, from.data(), from.size());
    return from.size();
  });
}

class EmptyIter final : public KvIter {
 public:
  Result<bool> next(KvPair&) override { return false; }
  SizeHint size_hint() const override { return {0, 0}; }
};

// Walks one range of a version of a key map (holding that version), from its first entry on. A
// walk by next compares each entry's key with the upper bound, once, as the entry comes in ahead
// of the walk, so a range read for its first few entries costs one descent of the tree, not a
// second one to its end. A skip finds the end once, by position, so that counting a range
// compares node positions instead of key bytes (which a long key keeps outside its node).
KeyMap::const_iterator seek(const KeyMap& keys, const Bound& lower);
KeyMap::const_iterator seek_end(const KeyMap& keys, const Bound& upper);

class RangeIter final : public KvIter {
 public:
  RangeIter(const KeyMap& keys, KeyMap::const_iterator from, const Bound& upper)
      : keys_(keys),
        it_(std::move(from)),
        upper_(upper),
        upper_probe_(BytesOrder::probe(upper_.value)),
        ahead_(it_) {
    fill_ahead();
  }

  Result<bool> next(KvPair& out) override {
    if (known_ == 0) return false;  // ahead_ is past the range, and it_ there too
    step_ahead();
    copy_bytes(out.key, it_->first.view());
    copy_bytes(out.value, it_->second.view());
    ++it_;
    --known_;
    if (known_ == 0 && ahead_past_) release();
    return true;
  }
  // The views show the entry in the version this iterator holds, so the version is let go only at
  // the call after the last entry.
  Result<bool> next_view(KvPair&, std::string_view& key, std::string_view& value) override {
    if (known_ == 0) {
      release();
      return false;
    }
    step_ahead();
    key = it_->first.view();
    value = it_->second.view();
    ++it_;
    --known_;
    return true;
  }
  // Steps over entries without copying them out (counting a range needs nothing else), a leaf of
  // the map at a time.
  Result<std::size_t> skip(std::size_t n) override {
    if (known_ > 0 || (!ahead_past_ && !past_end(it_))) {
      if (!end_) end_ = std::make_unique<KeyMap::const_iterator>(seek_end(keys_, upper_));
      n -= it_.advance(n, *end_);
    }
    if (past_end(it_)) {
      release();
    } else {
      ahead_ = it_;
      known_ = 0;
      ahead_past_ = false;
      fill_ahead();
    }
    return n;
  }

 private:
  // Each value lies in an allocation of its own: asked for this many entries ahead of its read,
  // it has arrived by then instead of holding up every step of a long walk.
  static constexpr std::size_t kAhead = 8;

  // Whether `at` is past the range (the map's own end too, should a range ever start past it).
  bool past_end(const KeyMap::const_iterator& at) const {
    if (at == KeyMap::const_iterator()) return true;
    if (end_) return at == *end_;
    switch (upper_.kind) {
      case BoundKind::Included:
        return BytesOrder()(upper_probe_, at->first) < 0;
      case BoundKind::Excluded:
        return BytesOrder()(upper_probe_, at->first) <= 0;
      case BoundKind::Unbounded:
        break;
    }
    return false;
  }
  // Takes the entry at ahead_ into the walk, its value asked for, when it lies in the range;
  // answers whether it did. Once past the end, it stays there.
  bool step_ahead() {
    if (ahead_past_) return false;
    if (past_end(ahead_)) {
      ahead_past_ = true;
      return false;
    }
    ahead_->second.prefetch();
    ++ahead_;
    ++known_;
    return true;
  }
  // Takes up to kAhead entries from it_ on into the walk (ahead_ and it_ are the same).
  void fill_ahead() {
    for (std::size_t k = 0; k < kAhead && step_ahead();) ++k;
  }
  void release() {  // let the version go
    it_ = KeyMap::const_iterator();
    end_.reset();
    ahead_ = KeyMap::const_iterator();
    known_ = 0;
    ahead_past_ = true;
    keys_ = KeyMap();
  }

  KeyMap keys_;
  KeyMap::const_iterator it_;
  Bound upper_;
  BytesOrder::Probe upper_probe_;  // of upper_.value, which this object holds in place
  // [it_, ahead_) holds known_ entries (up to kAhead + 1), all in the range, their values asked
  // for; ahead_past_ once ahead_ is known to be past the range. None are known only when ahead_
  // is past it: every step takes one entry in before it hands one out.
  KeyMap::const_iterator ahead_;
  std::size_t known_ = 0;
  bool ahead_past_ = false;
  // The end of the range by position, found by the first skip. Kept apart, as few walks skip: an
  // iterator inline would take this object past the sizes that an allocation serves fastest.
  std::unique_ptr<KeyMap::const_iterator> end_;
};

// The first entry of `keys` at or above `lower`.
KeyMap::const_iterator seek(const KeyMap& keys, const Bound& lower) {
  switch (lower.kind) {
    case BoundKind::Included:
      return keys.lower_bound(lower.value);
    case BoundKind::Excluded:
      return keys.upper_bound(lower.value);
    case BoundKind::Unbounded:
      break;
  }
  return keys.begin();
}

// The first entry of `keys` above `upper`: the end of a range.
KeyMap::const_iterator seek_end(const KeyMap& keys, const Bound& upper) {
  switch (upper.kind) {
    case BoundKind::Included:
      return keys.upper_bound(upper.value);
    case BoundKind::Excluded:
      return keys.lower_bound(upper.value);
    case BoundKind::Unbounded:
      break;
  }
  return keys.end();
}

std::unique_ptr<KvIter> range_iter(const KeyMap* keys, const Bound& lower, const Bound& upper) {
  if (!keys || range_is_empty(lower, upper)) return std::make_unique<EmptyIter>();
  return std::make_unique<RangeIter>(*keys, seek(*keys, lower), upper);
}

// One range of a key map version, walked by position.
struct MapRange {
  MapRange(const KeyMap* keys, const Bound& lower, const Bound& upper) {
    if (keys) {
      it = seek(*keys, lower);
      end = seek_end(*keys, upper);
    }
  }
  bool done() const { return it == end || it == KeyMap::const_iterator(); }

  KeyMap::const_iterator it;
  KeyMap::const_iterator end;
};

// A small transaction's writes of one range (a null value deletes) laid over the snapshot's.
// Holds both versions, so the transaction's later writes never show through.
class OverlayIter final : public KvIter {
 public:
  OverlayIter(MapRange writes, MapRange committed)
      : writes_(std::move(writes)), committed_(std::move(committed)) {}

  Result<bool> next(KvPair& out) override {
    for (;;) {
      const bool writes_done = writes_.done();
      const bool committed_done = committed_.done();
      if (writes_done && committed_done) return false;
      const auto order = writes_done ? std::strong_ordering::greater
                         : committed_done
                             ? std::strong_ordering::less
                             : compare_bytes(writes_.it->first.view(), committed_.it->first.view());
      if (order > 0) {
        copy_bytes(out.key, committed_.it->first.view());
        copy_bytes(out.value, committed_.it->second.view());
        ++committed_.it;
        return true;
      }
      if (order == 0) ++committed_.it;  // the write replaces or deletes it
      // Read before the step: the last step lets the version (and the value) go.
      const bool put = static_cast<bool>(writes_.it->second);
      if (put) {
        copy_bytes(out.key, writes_.it->first.view());
        copy_bytes(out.value, writes_.it->second.view());
      }
      ++writes_.it;
      if (put) return true;
    }
  }

 private:
  MapRange writes_;
  MapRange committed_;
};

// Copies out the entries of `keys` (none when null) within lower..upper.
std::vector<KvPair> copy_range(const KeyMap* keys, const Bound& lower, const Bound& upper) {
  std::vector<KvPair> out;
  if (!keys || range_is_empty(lower, upper)) return out;
  for (auto it = seek(*keys, lower); it != keys->end() && below_upper(it->first.view(), upper);
       ++it) {
    out.push_back(KvPair{std::string(it->first.view()), std::string(it->second.view())});
  }
  return out;
}

// Strings for the values of a run: one per distinct value of up to kShort bytes, kept in a small
// direct-mapped table (a value that meets another in its slot takes the slot), a new one for each
// longer value.
class SmallValues {
 public:
  SharedBytes of(std::string_view value) {
    if (value.size() > kShort) return SharedBytes::copy_of(value);
    std::uint64_t packed = static_cast<std::uint64_t>(value.size()) << 56;
    for (std::size_t i = 0; i < value.size(); ++i) {
      packed |= std::uint64_t{static_cast<unsigned char>(value[i])} << (8 * i);
    }
    Slot& slot = slots_[(packed * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
    if (!slot.bytes || slot.packed != packed) slot = {packed, SharedBytes::copy_of(value)};
    return slot.bytes;
  }

 private:
  static constexpr std::size_t kShort = 7;  // the bytes and the length fit in one word
  static constexpr int kSlotBits = 8;
  struct Slot {
    std::uint64_t packed = 0;
    SharedBytes bytes;
  };
  std::array<Slot, std::size_t{1} << kSlotBits> slots_{};
};

Result<std::vector<KvPair>> collect(KvIter& it) {
  std::vector<KvPair> out;
  KvPair item;
  for (;;) {
    auto more = it.next(item);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return out;
    out.push_back(std::move(item));
  }
}

}  // namespace

// ---- MemSnapshot ----

const KeyMap* MemSnapshot::space(std::string_view keyspace) const {
  return spaces_.find(keyspace);
}

Result<std::optional<std::string>> MemSnapshot::kv_get(std::string_view keyspace,
                                                       std::string_view key) const {
  const KeyMap* keys = space(keyspace);
  if (!keys) return std::nullopt;
  const SharedBytes* v = keys->find(key);
  if (!v) return std::nullopt;
  return std::string(v->view());
}

Result<void> MemSnapshot::kv_visit(std::string_view keyspace, std::string_view key,
                                   ValueVisitor& visit) const {
  const KeyMap* keys = space(keyspace);
  const SharedBytes* v = keys ? keys->find(key) : nullptr;
  // The visitor reads the whole value, from memory the lookup did not touch: a row of a handful
  // of columns spans three lines, which asked for together arrive in about the time of one.
  if (v) v->prefetch(3);
  visit.value(0, v ? std::optional<std::string_view>(v->view()) : std::nullopt);
  return {};
}

Result<void> MemSnapshot::kv_get_each(std::string_view keyspace,
                                      std::span<const std::string_view> keys,
                                      std::vector<std::optional<std::string>>& out) const {
  out.clear();
  out.resize(keys.size());
  return visit_each(*this, keyspace, keys, [&](std::size_t i, std::optional<std::string_view> v) {
    if (v) out[i].emplace(*v);
  });
}

Result<void> MemSnapshot::kv_visit_each(std::string_view keyspace,
                                        std::span<const std::string_view> keys,
                                        ValueVisitor& visit) const {
  const KeyMap* map = space(keyspace);
  // A read-ahead batch of rows fits on the stack.
  std::array<const SharedBytes*, 64> few;
  std::vector<const SharedBytes*> many;
  const SharedBytes** found = few.data();
  if (keys.size() > few.size()) {
    many.resize(keys.size());
    found = many.data();
  }
  std::fill_n(found, keys.size(), nullptr);
  if (map) map->find_each(keys.data(), keys.size(), found);
  // Each value lies in an allocation of its own: every one is asked for before the first is
  // read, so that their reads from memory overlap instead of following one another.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (found[i]) found[i]->prefetch();
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    visit.value(i, found[i] ? std::optional<std::string_view>(found[i]->view()) : std::nullopt);
  }
  return {};
}

Result<std::vector<KvPair>> MemSnapshot::kv_scan(std::string_view keyspace, const Bound& lower,
                                                 const Bound& upper) const {
  return copy_range(space(keyspace), lower, upper);
}

Result<std::unique_ptr<KvIter>> MemSnapshot::kv_iter(std::string_view keyspace, const Bound& lower,
                                                     const Bound& upper) const {
  return range_iter(space(keyspace), lower, upper);
}

// ---- MemWriteTxn ----

MemWriteTxn::MemWriteTxn(std::shared_ptr<MemStore> store) : store_(std::move(store)) {
  store_->gate_.acquire();
  snapshot_ = store_->current();
}

MemWriteTxn::~MemWriteTxn() {
  if (open_) finish();
}

void MemWriteTxn::finish() {
  open_ = false;
  snapshot_ = MemSnapshot();
  pending_.clear();
  recent_ = {};
  written_.clear();
  store_->gate_.release();
}

void MemWriteTxn::check_open() const {
  if (!open_) throw std::logic_error("write transaction used after its commit");
}

void MemWriteTxn::remember(std::string_view name, const KeyMap& keys) const {
  recent_[1] = recent_[0];
  recent_[0] = Recent{name, const_cast<KeyMap*>(&keys)};
}

KeyMap* MemWriteTxn::written_version(std::string_view keyspace) const {
  for (const Recent& recent : recent_) {
    if (recent.keys != nullptr && recent.name == keyspace) return recent.keys;
  }
  auto it = written_.find(keyspace);
  if (it == written_.end()) return nullptr;
  remember(it->first, it->second);
  return const_cast<KeyMap*>(&it->second);
}

const KeyMap* MemWriteTxn::space(std::string_view keyspace) const {
  const KeyMap* own = written_version(keyspace);
  return own != nullptr ? own : snapshot_.space(keyspace);
}

const KeyMap* MemWriteTxn::pending(std::string_view keyspace) const {
  return pending_.find(keyspace);
}

void MemWriteTxn::write(std::string_view keyspace, std::string_view key, SharedBytes value) {
  if (large_) {
    // A key space is recorded even when only deleted from; it then reads as empty.
    if (value) {
      written_space(keyspace).insert_or_assign(MemKey::copy_of(key), std::move(value));
    } else {
      written_space(keyspace).erase(key);
    }
    return;
  }
  pending_.of(keyspace).insert_or_assign(MemKey::copy_of(key), std::move(value));
  if (++pending_writes_ > kSmallWrites) go_large();
}

void MemWriteTxn::go_large() {
  // Too many to apply under the store's lock: from here on the transaction writes versions of
  // its own, begun with what it wrote so far.
  large_ = true;
  for (const auto& [name, writes] : pending_) {
    KeyMap& keys = written_space(name);
    for (const auto& [k, v] : writes) {
      if (v) {
        keys.insert_or_assign(k, v);
      } else {
        keys.erase(k.view());
      }
    }
  }
  pending_.clear();
}

Result<void> MemWriteTxn::kv_write_run(std::string_view keyspace, std::span<const KvRunWrite> run) {
  check_open();
  if (run.empty()) return {};
  // The one-walk write relies on the order; a run out of it is still written right, one key at a
  // time.
  const bool ascending =
      std::adjacent_find(run.begin(), run.end(),
                         [](const auto& a, const auto& b) { return a.key >= b.key; }) == run.end();
  if (!ascending || (!large_ && pending_writes_ + run.size() <= kSmallWrites)) {
    return KvWrite::kv_write_run(keyspace, run);
  }
  if (!large_) go_large();
  // The puts go in as one sorted run, then the deletes: the keys differ, so the order between
  // them changes nothing. Runs repeat a few short values (counts, flags) over and over: those
  // share one string each rather than one allocation per write.
  std::vector<KeyMap::value_type> puts;
  puts.reserve(run.size());
  SmallValues values;
  for (const KvRunWrite& write : run) {
    if (write.value) puts.emplace_back(MemKey::copy_of(write.key), values.of(*write.value));
  }
  KeyMap& keys = written_space(keyspace);
  keys.assign_sorted(puts);
  if (puts.size() < run.size()) {
    for (const KvRunWrite& write : run) {
      if (!write.value) keys.erase(write.key);
    }
  }
  return {};
}

KeyMap& MemWriteTxn::written_space(std::string_view keyspace) {
  if (KeyMap* own = written_version(keyspace)) return *own;
  KeyMap keys;
  if (const KeyMap* committed = snapshot_.space(keyspace)) keys = *committed;
  auto it = written_.emplace(std::string(keyspace), std::move(keys)).first;
  remember(it->first, it->second);
  return it->second;
}

template <bool kInOrder>
Result<std::optional<std::string>> MemWriteTxn::get(std::string_view keyspace,
                                                    std::string_view key) const {
  check_open();
  auto find = [key](const KeyMap& map) {
    return kInOrder ? map.find_in_order(key) : map.find(key);
  };
  const SharedBytes* v = nullptr;
  const KeyMap* writes = pending(keyspace);
  if (writes) v = find(*writes);
  if (!v) {
    const KeyMap* keys = space(keyspace);
    if (keys) v = find(*keys);
  }
  if (!v || !*v) return std::nullopt;
  return std::string(v->view());
}

Result<std::optional<std::string>> MemWriteTxn::kv_get(std::string_view keyspace,
                                                       std::string_view key) const {
  return get<false>(keyspace, key);
}

Result<std::optional<std::string>> MemWriteTxn::kv_get_in_order(std::string_view keyspace,
                                                                std::string_view key) const {
  return get<true>(keyspace, key);
}

Result<std::vector<KvPair>> MemWriteTxn::kv_scan(std::string_view keyspace, const Bound& lower,
                                                 const Bound& upper) const {
  check_open();
  if (pending(keyspace) && !range_is_empty(lower, upper)) {
    auto it = kv_iter(keyspace, lower, upper);
    if (!it) return fail(std::move(it.error()));
    return collect(**it);
  }
  return copy_range(space(keyspace), lower, upper);
}

Result<std::unique_ptr<KvIter>> MemWriteTxn::kv_iter(std::string_view keyspace, const Bound& lower,
                                                     const Bound& upper) const {
  check_open();
  const KeyMap* writes = pending(keyspace);
  if (!writes || range_is_empty(lower, upper)) return range_iter(space(keyspace), lower, upper);
  return std::make_unique<OverlayIter>(MapRange(writes, lower, upper),
                                       MapRange(space(keyspace), lower, upper));
}

Result<void> MemWriteTxn::kv_put(std::string_view keyspace, std::string_view key,
                                 std::string_view value) {
  check_open();
  write(keyspace, key, SharedBytes::copy_of(value));
  return {};
}

Result<void> MemWriteTxn::kv_delete(std::string_view keyspace, std::string_view key) {
  check_open();
  write(keyspace, key, SharedBytes());
  return {};
}

bool MemWriteTxn::kv_has_pending_write(std::string_view keyspace, std::string_view key) const {
  if (large_) return written_version(keyspace) != nullptr;
  const KeyMap* writes = pending(keyspace);
  return writes != nullptr && writes->find(key) != nullptr;
}

namespace {

// A commit's writes as the caches see them: the small mode's by key, the large mode's by key space.
class MemCommitWrites final : public CommitWrites {
 public:
  MemCommitWrites(const mem_detail::PendingSpaces& pending,
                  const mem_detail::WrittenSpaces& written)
      : pending_(pending), written_(written) {}

  Touch keys_written(std::string_view keyspace,
                     const std::function<void(std::string_view)>& each_key) const override {
    if (!written_.empty() && written_.find(keyspace) != written_.end()) return Touch::kWhole;
    const KeyMap* writes = pending_.find(keyspace);
    if (writes == nullptr) return Touch::kNone;
    for (const auto& entry : *writes) each_key(entry.first.view());
    return Touch::kKeys;
  }

 private:
  const mem_detail::PendingSpaces& pending_;
  const mem_detail::WrittenSpaces& written_;
};

}  // namespace

Result<void> MemWriteTxn::kv_commit() {
  check_open();
  std::shared_ptr<StateMemo> memo;
  if (!pending_.empty() || !written_.empty()) {
    // The gate is held, so the snapshot is the current state and this commit takes the next number.
    const MemCommitWrites writes(pending_, written_);
    store_->caches_->before_commit_visible(snapshot_.commit_number_ + 1, writes);
    memo = StateMemo::after(snapshot_.memo_, snapshot_.commit_number_ + 1, writes);
  }
  if (!pending_.empty()) {
    // Let go of the snapshot first: where it was the state's only other holder, the store's maps
    // are then changed in place.
    snapshot_ = MemSnapshot();
    store_->apply(pending_, std::move(memo));
  } else if (!written_.empty()) {
    // The snapshot is the current state: no other writer can have committed while this
    // transaction held the gate. Readers go on reading the old state meanwhile; only the final
    // swap takes the store's lock.
    SpaceMap next = snapshot_.spaces_;
    for (auto& [name, keys] : written_)
      next.insert_or_assign(MemKey::copy_of(name), std::move(keys));
    store_->install(std::move(next), std::move(memo));
  }
  finish();
  return {};
}

// ---- MemStore ----

MemSnapshot MemStore::current() const {
  std::shared_lock lock(lock_);
  return MemSnapshot(spaces_, commit_number_, caches_, memo_);
}

void MemStore::install(SpaceMap next, std::shared_ptr<StateMemo> memo) {
  {
    std::unique_lock lock(lock_);
    std::swap(spaces_, next);
    std::swap(memo_, memo);
    ++commit_number_;
  }
  // `next` now holds the previous state; the nodes only it kept alive are freed here, outside the
  // lock.
}

void MemStore::apply(const mem_detail::PendingSpaces& pending, std::shared_ptr<StateMemo> memo) {
  std::unique_lock lock(lock_);
  ++commit_number_;
  std::swap(memo_, memo);
  for (const auto& [name, writes] : pending) {
    // Taken out of the state, so that it is held once where no reader shares it.
    KeyMap keys;
    const MemKey space = MemKey::copy_of(name);
    spaces_.insert_or_assign(space, KeyMap(), &keys);
    for (const auto& [key, value] : writes) {
      if (value) {
        keys.insert_or_assign(key, value);
      } else {
        keys.erase(key.view());
      }
    }
    spaces_.insert_or_assign(space, std::move(keys));
  }
}

Result<std::unique_ptr<KvRead>> MemStore::kv_begin_read() {
  return std::make_unique<MemSnapshot>(current());
}

Result<std::unique_ptr<KvWrite>> MemStore::kv_begin_write() {
  return std::make_unique<MemWriteTxn>(shared_from_this());
}

std::shared_ptr<MemStore> new_mem_store() {
  return std::make_shared<MemStore>(MemStore::Token{});
}

}  // namespace vekdb::kv
