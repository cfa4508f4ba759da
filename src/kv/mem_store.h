// MemStore: the store of an ephemeral database. Nothing is written anywhere; the data lives until
// the store and every view of it are gone.
//
// The committed state is one persistent map from key-space name to that key space's persistent
// key map (persistent_map.h). A snapshot is one counted reference to the state as it was; a commit
// builds the next state by path copying from the current one, sharing everything it does not
// write, and installs it by swapping one reference. So:
// - kv_begin_read costs one reference-count increment and copies no data;
// - a commit costs O(writes x log n) and never disturbs a snapshot taken before it;
// - readers take the store's lock only to pick up the current reference, never while they read;
//   they wait for no write transaction, only for a commit's swap.
//
// One write transaction at a time: kv_begin_write waits on a gate (not a mutex) because an
// explicit transaction is begun and ended by a worker thread that need not be the one that opened
// it. Dropping an uncommitted transaction is the rollback and lets one waiting writer in.
//
// Views keep what they need alive: a snapshot (and an iterator made from it) holds the data it
// reads, a write transaction holds the store itself. No operation of this store fails.
//
// Commits are told to the store's caches (store_cache.h) while the committing transaction holds
// the gate, just before the state they make is installed.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "kv/persistent_map.h"
#include "kv/shared_bytes.h"
#include "os/shared_mutex.h"

namespace vekdb::kv {

namespace mem_detail {

// Keys short enough are kept inside the nodes and values are immutable and shared
// (shared_bytes.h), so a path copy of a node allocates nothing for them.
using KeyMap = PersistentMap<MemKey, SharedBytes, BytesOrder>;
// Names are copied into the map: tiny, and a caller's name can then never dangle. Every read
// finds its key space by name first, and names are short: kept as keys of the key map are, one
// comparison of their first eight bytes decides most steps of that search.
using SpaceMap = PersistentMap<MemKey, KeyMap, BytesOrder>;

// The key spaces a write transaction has written, by name: each its own version of the key map,
// begun as a copy of the snapshot's (O(1)) and then written in place wherever its nodes are no
// longer shared with the snapshot. A name that is looked up often can be found by a string view.
using WrittenSpaces = std::map<std::string, KeyMap, std::less<>>;

// The writes of a small write transaction by key space (a null value deletes), in the order the
// key spaces were first written. A row write touches two or three key spaces and asks for one
// several times: a walk of a few names, lengths compared first, finds it without the string
// comparisons and the allocation per name that an ordered map costs.
class PendingSpaces {
 public:
  struct Space {
    std::string name;
    KeyMap writes;
  };

  const KeyMap* find(std::string_view name) const {
    for (const Space& space : spaces_) {
      if (space.name.size() == name.size() &&
          (name.empty() || std::memcmp(space.name.data(), name.data(), name.size()) == 0)) {
        return &space.writes;
      }
    }
    return nullptr;
  }
  // The writes of `name`, begun empty on first use.
  KeyMap& of(std::string_view name) {
    if (const KeyMap* found = find(name)) return const_cast<KeyMap&>(*found);
    if (spaces_.empty()) spaces_.reserve(4);
    return spaces_.emplace_back(Space{std::string(name), KeyMap()}).writes;
  }

  bool empty() const { return spaces_.empty(); }
  void clear() { spaces_.clear(); }
  auto begin() const { return spaces_.begin(); }
  auto end() const { return spaces_.end(); }

 private:
  std::vector<Space> spaces_;
};

// Lets exactly one holder through at a time. Unlike a mutex it may be released by a thread other
// than the one that acquired it.
class WriterGate {
 public:
  void acquire();
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace mem_detail

class MemStore;

// The committed state of a MemStore at one moment; never changes.
class MemSnapshot final : public KvRead {
 public:
  MemSnapshot() = default;
  MemSnapshot(mem_detail::SpaceMap spaces, std::uint64_t commit_number,
              std::shared_ptr<StoreCaches> caches, std::shared_ptr<StateMemo> memo)
      : spaces_(std::move(spaces)),
        commit_number_(commit_number),
        caches_(std::move(caches)),
        memo_(std::move(memo)) {}

  Result<std::optional<std::string>> kv_get(std::string_view keyspace,
                                            std::string_view key) const override;
  // The keys are looked up side by side (PersistentMap::find_each).
  Result<void> kv_get_each(std::string_view keyspace, std::span<const std::string_view> keys,
                           std::vector<std::optional<std::string>>& out) const override;
  // The same lookups, each value handed over from the map's own bytes.
  Result<void> kv_visit_each(std::string_view keyspace, std::span<const std::string_view> keys,
                             ValueVisitor& visit) const override;
  // The value handed over from the map's own bytes.
  Result<void> kv_visit(std::string_view keyspace, std::string_view key,
                        ValueVisitor& visit) const override;
  Result<std::vector<KvPair>> kv_scan(std::string_view keyspace, const Bound& lower,
                                      const Bound& upper) const override;
  // Lazy: walks the key map as the caller asks, holding the version it reads.
  Result<std::unique_ptr<KvIter>> kv_iter(std::string_view keyspace, const Bound& lower,
                                          const Bound& upper) const override;
  std::uint64_t kv_commit_number() const override { return commit_number_; }
  StoreCaches* kv_store_caches() const override { return caches_.get(); }
  StateMemoRef kv_state_memo() const override { return {memo_.get(), commit_number_, false}; }

 private:
  friend class MemWriteTxn;

  // The key space's map, or nullptr when it was never written.
  const mem_detail::KeyMap* space(std::string_view keyspace) const;

  mem_detail::SpaceMap spaces_;
  std::uint64_t commit_number_ = 0;
  // Shared, since a snapshot may outlive its store.
  std::shared_ptr<StoreCaches> caches_;
  std::shared_ptr<StateMemo> memo_;  // of this state
};

// The one open write transaction of a MemStore, over the snapshot it began with.
//
// A small transaction (up to kSmallWrites writes) keeps its writes apart, by key space, a null
// value standing for a delete; reads lay them over the snapshot, and the commit applies them to
// the store's maps under the store's lock. The transaction lets go of its snapshot first, so where
// no reader holds the current state the maps are changed in place: a commit of a row copies no
// tree path and leaves no old path to release.
//
// A larger one has its own versions of the key spaces it wrote (begun from the snapshot's and
// its small-mode writes): reads and scans of a written key space read that version directly, and
// the commit installs the versions as they stand, taking the lock only for the swap.
class MemWriteTxn final : public KvWrite {
 public:
  // Waits for the store's gate, then takes a snapshot.
  explicit MemWriteTxn(std::shared_ptr<MemStore> store);
  MemWriteTxn(const MemWriteTxn&) = delete;
  MemWriteTxn& operator=(const MemWriteTxn&) = delete;
  // Rolls back when not committed: discards the pending writes and lets one waiting writer in.
  ~MemWriteTxn() override;

  Result<std::optional<std::string>> kv_get(std::string_view keyspace,
                                            std::string_view key) const override;
  // Each map searched as an insert searches it (PersistentMap::find_in_order).
  Result<std::optional<std::string>> kv_get_in_order(std::string_view keyspace,
                                                     std::string_view key) const override;
  Result<std::vector<KvPair>> kv_scan(std::string_view keyspace, const Bound& lower,
                                      const Bound& upper) const override;
  // Lazy, over the version of the key space as it is now: the iterator holds that version, so
  // later writes of this transaction copy the nodes they change and never show through it.
  Result<std::unique_ptr<KvIter>> kv_iter(std::string_view keyspace, const Bound& lower,
                                          const Bound& upper) const override;
  Result<void> kv_put(std::string_view keyspace, std::string_view key,
                      std::string_view value) override;
  Result<void> kv_delete(std::string_view keyspace, std::string_view key) override;
  // A run too large for the small mode goes into the key space's version in one walk
  // (PersistentMap::assign_sorted), its short values shared.
  Result<void> kv_write_run(std::string_view keyspace, std::span<const KvRunWrite> run) override;
  Result<void> kv_commit() override;
  std::uint64_t kv_commit_number() const override { return snapshot_.commit_number_; }
  StoreCaches* kv_store_caches() const override { return snapshot_.kv_store_caches(); }
  StateMemoRef kv_state_memo() const override {
    return {snapshot_.memo_.get(), snapshot_.commit_number_, pending_writes_ != 0 || large_};
  }
  // Exact while the writes are kept apart; past kSmallWrites every key of a written key space.
  bool kv_has_pending_write(std::string_view keyspace, std::string_view key) const override;

 private:
  // Any use after kv_commit is a caller's bug: throws std::logic_error.
  void check_open() const;
  // Drops the snapshot and the written versions, then opens the gate.
  void finish();
  // The key map this transaction reads for `keyspace`, or nullptr when it has none.
  const mem_detail::KeyMap* space(std::string_view keyspace) const;
  // This transaction's own version of `keyspace`, or nullptr when it has none yet.
  mem_detail::KeyMap* written_version(std::string_view keyspace) const;
  // This transaction's own version of `keyspace`, begun from the snapshot's on first use.
  mem_detail::KeyMap& written_space(std::string_view keyspace);
  template <bool kInOrder>
  Result<std::optional<std::string>> get(std::string_view keyspace, std::string_view key) const;
  // Records a put or (null value) a delete.
  void write(std::string_view keyspace, std::string_view key, SharedBytes value);
  // Leaves the small mode: the writes so far go into versions of the key spaces they wrote.
  void go_large();
  // The small-mode writes of `keyspace`, or nullptr.
  const mem_detail::KeyMap* pending(std::string_view keyspace) const;

  static constexpr std::size_t kSmallWrites = 64;

  mem_detail::PendingSpaces pending_;  // small mode
  std::size_t pending_writes_ = 0;
  bool large_ = false;  // past kSmallWrites: the writes went into written_
  mem_detail::WrittenSpaces written_;
  // The entries of written_ found last, the latest first: a batch reads and writes a key space or
  // two row after row (a row's and its index's, in turn), and finding one again by name would
  // cost a tree walk of string comparisons per call. A name is its entry's own key, which stays
  // put until written_ is cleared.
  struct Recent {
    std::string_view name;
    mem_detail::KeyMap* keys = nullptr;
  };
  // Remembers the entry of `name` as the latest found.
  void remember(std::string_view name, const mem_detail::KeyMap& keys) const;
  mutable std::array<Recent, 2> recent_{};
  std::shared_ptr<MemStore> store_;
  MemSnapshot snapshot_;
  bool open_ = true;
};

class MemStore final : public KvStore, public std::enable_shared_from_this<MemStore> {
  struct Token {
    explicit Token() = default;
  };

 public:
  // Use new_mem_store: transactions keep the store alive through a shared reference.
  explicit MemStore(Token) {}

  Result<std::unique_ptr<KvRead>> kv_begin_read() override;
  Result<std::unique_ptr<KvWrite>> kv_begin_write() override;

  // The committed state as it is now: what kv_begin_read hands out, held by value, for a caller
  // that keeps its snapshot for no longer than a call and need not allocate one.
  MemSnapshot current() const;

 private:
  friend class MemWriteTxn;
  friend std::shared_ptr<MemStore> new_mem_store();

  // Installs `next` as the committed state, one commit further, with its memo.
  void install(mem_detail::SpaceMap next, std::shared_ptr<StateMemo> memo);
  // Applies small-mode writes (a null value deletes) to the committed state, in place where no
  // reader shares it, as one commit with the memo `memo`.
  void apply(const mem_detail::PendingSpaces& pending, std::shared_ptr<StateMemo> memo);

  // Guards spaces_ and commit_number_ only, and only for the moment a reference is taken or
  // swapped. Taken after the gate, never while anything else is held, and nothing is taken while
  // it is held: a commit waiting for it holds later readers back (os/shared_mutex.h), so a thread
  // that took it shared again would wait for itself.
  mutable os::SharedMutex lock_;
  mem_detail::SpaceMap spaces_;
  std::uint64_t commit_number_ = 0;
  mem_detail::WriterGate gate_;
  std::shared_ptr<StoreCaches> caches_ = std::make_shared<StoreCaches>();
  // The memo of the committed state; changed with it, under lock_.
  std::shared_ptr<StateMemo> memo_ = std::make_shared<StateMemo>(0);
};

// A new, empty in-memory store.
std::shared_ptr<MemStore> new_mem_store();

}  // namespace vekdb::kv
