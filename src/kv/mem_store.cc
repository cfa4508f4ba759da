#include "kv/mem_store.h"

#include <stdexcept>
#include <utility>

namespace vekdb::kv {

using mem_detail::KeyMap;
using mem_detail::PendingKey;
using mem_detail::PendingLess;
using mem_detail::SharedValue;
using mem_detail::SpaceMap;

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

class EmptyIter final : public KvIter {
 public:
  Result<bool> next(KvPair&) override { return false; }
  SizeHint size_hint() const override { return {0, 0}; }
};

// Walks a key map from a start position up to an upper bound. Holds the map version it walks.
class RangeIter final : public KvIter {
 public:
  RangeIter(KeyMap::const_iterator from, Bound upper)
      : it_(std::move(from)), upper_(std::move(upper)) {}

  Result<bool> next(KvPair& out) override {
    if (it_ == KeyMap::const_iterator()) return false;
    if (!below_upper(it_->first, upper_)) {
      it_ = KeyMap::const_iterator();  // let the version go
      return false;
    }
    out.key = it_->first;
    out.value = *it_->second;
    ++it_;
    return true;
  }

 private:
  KeyMap::const_iterator it_;
  Bound upper_;
};

class ListIter final : public KvIter {
 public:
  explicit ListIter(std::vector<KvPair> items) : items_(std::move(items)) {}

  Result<bool> next(KvPair& out) override {
    if (pos_ == items_.size()) return false;
    out = std::move(items_[pos_++]);
    return true;
  }
  Result<std::size_t> skip(std::size_t n) override {
    const std::size_t step = std::min(n, items_.size() - pos_);
    pos_ += step;
    return n - step;
  }
  SizeHint size_hint() const override { return {items_.size() - pos_, items_.size() - pos_}; }

 private:
  std::vector<KvPair> items_;
  std::size_t pos_ = 0;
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

}  // namespace

// ---- MemSnapshot ----

const KeyMap* MemSnapshot::space(std::string_view keyspace) const {
  return spaces_.find(keyspace);
}

Result<std::optional<std::string>> MemSnapshot::kv_get(std::string_view keyspace,
                                                       std::string_view key) const {
  const KeyMap* keys = space(keyspace);
  if (!keys) return std::nullopt;
  const SharedValue* v = keys->find(key);
  if (!v) return std::nullopt;
  return **v;
}

Result<std::vector<KvPair>> MemSnapshot::kv_scan(std::string_view keyspace, const Bound& lower,
                                                 const Bound& upper) const {
  std::vector<KvPair> out;
  const KeyMap* keys = space(keyspace);
  if (!keys || range_is_empty(lower, upper)) return out;
  for (auto it = seek(*keys, lower); it != keys->end() && below_upper(it->first, upper); ++it) {
    out.push_back(KvPair{it->first, *it->second});
  }
  return out;
}

Result<std::unique_ptr<KvIter>> MemSnapshot::kv_iter(std::string_view keyspace, const Bound& lower,
                                                     const Bound& upper) const {
  const KeyMap* keys = space(keyspace);
  if (!keys || range_is_empty(lower, upper)) return std::make_unique<EmptyIter>();
  return std::make_unique<RangeIter>(seek(*keys, lower), upper);
}

// ---- MemWriteTxn ----

MemWriteTxn::MemWriteTxn(std::shared_ptr<MemStore> store) : store_(std::move(store)) {
  store_->gate_.acquire();
  snapshot_ = MemSnapshot(store_->current());
}

MemWriteTxn::~MemWriteTxn() {
  if (open_) finish();
}

void MemWriteTxn::finish() {
  open_ = false;
  snapshot_ = MemSnapshot();
  pending_.clear();
  store_->gate_.release();
}

void MemWriteTxn::check_open() const {
  if (!open_) throw std::logic_error("write transaction used after its commit");
}

Result<std::optional<std::string>> MemWriteTxn::kv_get(std::string_view keyspace,
                                                       std::string_view key) const {
  check_open();
  auto it = pending_.find(PendingLess::View(keyspace, key));
  if (it == pending_.end()) return snapshot_.kv_get(keyspace, key);
  if (!it->second) return std::nullopt;
  return **it->second;
}

Result<std::vector<KvPair>> MemWriteTxn::kv_scan(std::string_view keyspace, const Bound& lower,
                                                 const Bound& upper) const {
  check_open();
  std::vector<KvPair> out;
  if (range_is_empty(lower, upper)) return out;

  // Committed entries of the range.
  KeyMap::const_iterator committed;
  if (const KeyMap* keys = snapshot_.space(keyspace)) committed = seek(*keys, lower);
  auto committed_done = [&] {
    return committed == KeyMap::const_iterator() || !below_upper(committed->first, upper);
  };

  // Pending writes of the range: seek to the range's start within this key space.
  const PendingLess::View start(keyspace, lower.is_unbounded() ? std::string_view() : lower.value);
  auto pending =
      lower.kind == BoundKind::Excluded ? pending_.upper_bound(start) : pending_.lower_bound(start);
  auto pending_done = [&] {
    return pending == pending_.end() || pending->first.space != keyspace ||
           !below_upper(pending->first.key, upper);
  };

  while (true) {
    const bool no_committed = committed_done();
    const bool no_pending = pending_done();
    if (no_committed && no_pending) break;
    const int order = no_committed ? 1
                      : no_pending ? -1
                                   : committed->first.compare(pending->first.key);
    if (order < 0) {
      out.push_back(KvPair{committed->first, *committed->second});
      ++committed;
      continue;
    }
    // The pending write replaces or hides an equal committed key.
    if (order == 0) ++committed;
    if (pending->second) out.push_back(KvPair{pending->first.key, **pending->second});
    ++pending;
  }
  return out;
}

Result<std::unique_ptr<KvIter>> MemWriteTxn::kv_iter(std::string_view keyspace, const Bound& lower,
                                                     const Bound& upper) const {
  auto items = kv_scan(keyspace, lower, upper);
  if (!items) return fail(std::move(items.error()));
  return std::make_unique<ListIter>(std::move(*items));
}

Result<void> MemWriteTxn::kv_put(std::string_view keyspace, std::string_view key,
                                 std::string_view value) {
  check_open();
  auto shared = std::make_shared<const std::string>(value);
  auto it = pending_.find(PendingLess::View(keyspace, key));
  if (it != pending_.end()) {
    it->second = std::move(shared);
  } else {
    pending_.emplace(PendingKey{std::string(keyspace), std::string(key)}, std::move(shared));
  }
  return {};
}

Result<void> MemWriteTxn::kv_delete(std::string_view keyspace, std::string_view key) {
  check_open();
  auto it = pending_.find(PendingLess::View(keyspace, key));
  if (it != pending_.end()) {
    it->second.reset();
  } else {
    pending_.emplace(PendingKey{std::string(keyspace), std::string(key)}, std::nullopt);
  }
  return {};
}

Result<void> MemWriteTxn::kv_commit() {
  check_open();
  if (!pending_.empty()) {
    // Build the next state from the snapshot, which is the current state: no other writer can
    // have committed while this transaction held the gate. Readers go on reading the old state
    // meanwhile; only the final swap takes the store's lock.
    SpaceMap next = snapshot_.spaces_;
    for (auto it = pending_.begin(); it != pending_.end();) {
      const std::string& space = it->first.space;
      KeyMap keys;
      if (const KeyMap* existing = next.find(space)) keys = *existing;
      // A key space is recorded even when only deleted from; it then reads as empty.
      for (; it != pending_.end() && it->first.space == space; ++it) {
        if (it->second) {
          keys.insert_or_assign(it->first.key, *it->second);
        } else {
          keys.erase(it->first.key);
        }
      }
      next.insert_or_assign(space, std::move(keys));
    }
    store_->install(std::move(next));
  }
  finish();
  return {};
}

// ---- MemStore ----

SpaceMap MemStore::current() const {
  std::shared_lock lock(lock_);
  return spaces_;
}

void MemStore::install(SpaceMap next) {
  {
    std::unique_lock lock(lock_);
    std::swap(spaces_, next);
  }
  // `next` now holds the previous state; the nodes only it kept alive are freed here, outside the
  // lock.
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
