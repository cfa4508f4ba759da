#include "kv/mem_store.h"

#include <stdexcept>
#include <utility>

namespace vekdb::kv {

using mem_detail::KeyMap;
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
// Walks [from, to) of one version of a key map. The end is found once, up front, so that each
// step compares node positions instead of key bytes (which a long key keeps outside its node).
class RangeIter final : public KvIter {
 public:
  RangeIter(KeyMap::const_iterator from, KeyMap::const_iterator to)
      : it_(std::move(from)), end_(std::move(to)) {}

  Result<bool> next(KvPair& out) override {
    if (done()) return false;
    out.key.assign(it_->first.view());
    out.value.assign(it_->second.view());
    ++it_;
    if (done()) release();
    return true;
  }
  // Steps over entries without copying them out (counting a range needs nothing else), a leaf of
  // the map at a time.
  Result<std::size_t> skip(std::size_t n) override {
    if (!done()) n -= it_.advance(n, end_);
    if (done()) release();
    return n;
  }

 private:
  // The map's own end too, should a range ever start past its end.
  bool done() const { return it_ == end_ || it_ == KeyMap::const_iterator(); }
  void release() {  // let the version go
    it_ = KeyMap::const_iterator();
    end_ = KeyMap::const_iterator();
  }

  KeyMap::const_iterator it_;
  KeyMap::const_iterator end_;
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
  return std::make_unique<RangeIter>(seek(*keys, lower), seek_end(*keys, upper));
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

Result<std::vector<KvPair>> MemSnapshot::kv_scan(std::string_view keyspace, const Bound& lower,
                                                 const Bound& upper) const {
  std::vector<KvPair> out;
  const KeyMap* keys = space(keyspace);
  if (!keys || range_is_empty(lower, upper)) return out;
  for (auto it = seek(*keys, lower); it != keys->end() && below_upper(it->first.view(), upper);
       ++it) {
    out.push_back(KvPair{std::string(it->first.view()), std::string(it->second.view())});
  }
  return out;
}

Result<std::unique_ptr<KvIter>> MemSnapshot::kv_iter(std::string_view keyspace, const Bound& lower,
                                                     const Bound& upper) const {
  return range_iter(space(keyspace), lower, upper);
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
  written_.clear();
  store_->gate_.release();
}

void MemWriteTxn::check_open() const {
  if (!open_) throw std::logic_error("write transaction used after its commit");
}

const KeyMap* MemWriteTxn::space(std::string_view keyspace) const {
  auto it = written_.find(keyspace);
  return it != written_.end() ? &it->second : snapshot_.space(keyspace);
}

KeyMap& MemWriteTxn::written_space(std::string_view keyspace) {
  auto it = written_.find(keyspace);
  if (it == written_.end()) {
    KeyMap keys;
    if (const KeyMap* committed = snapshot_.space(keyspace)) keys = *committed;
    it = written_.emplace(std::string(keyspace), std::move(keys)).first;
  }
  return it->second;
}

Result<std::optional<std::string>> MemWriteTxn::kv_get(std::string_view keyspace,
                                                       std::string_view key) const {
  check_open();
  const KeyMap* keys = space(keyspace);
  if (!keys) return std::nullopt;
  const SharedBytes* v = keys->find(key);
  if (!v) return std::nullopt;
  return std::string(v->view());
}

Result<std::vector<KvPair>> MemWriteTxn::kv_scan(std::string_view keyspace, const Bound& lower,
                                                 const Bound& upper) const {
  check_open();
  std::vector<KvPair> out;
  const KeyMap* keys = space(keyspace);
  if (!keys || range_is_empty(lower, upper)) return out;
  for (auto it = seek(*keys, lower); it != keys->end() && below_upper(it->first.view(), upper);
       ++it) {
    out.push_back(KvPair{std::string(it->first.view()), std::string(it->second.view())});
  }
  return out;
}

Result<std::unique_ptr<KvIter>> MemWriteTxn::kv_iter(std::string_view keyspace, const Bound& lower,
                                                     const Bound& upper) const {
  check_open();
  return range_iter(space(keyspace), lower, upper);
}

Result<void> MemWriteTxn::kv_put(std::string_view keyspace, std::string_view key,
                                 std::string_view value) {
  check_open();
  written_space(keyspace).insert_or_assign(MemKey::copy_of(key), SharedBytes::copy_of(value));
  return {};
}

Result<void> MemWriteTxn::kv_delete(std::string_view keyspace, std::string_view key) {
  check_open();
  // A key space is recorded even when only deleted from; it then reads as empty.
  written_space(keyspace).erase(key);
  return {};
}

Result<void> MemWriteTxn::kv_commit() {
  check_open();
  if (!written_.empty()) {
    // The snapshot is the current state: no other writer can have committed while this
    // transaction held the gate. Readers go on reading the old state meanwhile; only the final
    // swap takes the store's lock.
    SpaceMap next = snapshot_.spaces_;
    for (auto& [name, keys] : written_) next.insert_or_assign(name, std::move(keys));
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
