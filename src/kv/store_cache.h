// Caches that outlive one operation: what the layers above decode from a store's committed state
// (graph nodes of a vector index, for one), kept by the store itself so that every operation on
// the store finds them, and told of every commit before it can be seen.
//
// The commit number. Every commit that writes something raises the store's commit number by one,
// and every view reads the state of one number (KvRead::kv_commit_number): a snapshot the number of
// the last commit before it was taken, a write transaction that of the state it began on. The
// number counts the commits made through one store object: it starts at 0 when the store is made or
// opened, and a flush or a compaction does not change it.
//
// The rule that keeps a cache exact. A store calls before_commit_visible on each of its caches
// while it commits, with the writer lock held, once the commit is certain to take effect (on disk:
// its log frame is durable) and before any snapshot can see it. So when a view of number M exists,
// every commit up to M has been told to every cache that existed then, and a cache that was made
// later starts from the last number told when it was made (the constructor's argument): it knows
// nothing of what came before. A cache made while that commit was being told may be told it once
// more.
//
// A cache therefore keeps what it decoded with the number of the state it was read from, and
// trusts an entry for a view of number M only when nothing told since the entry was read has
// touched its key and the entry was read at a number no later than M. A write transaction's
// pending writes are not committed state: what kv_has_pending_write reports must be read from the
// transaction itself, never from or into a cache.
//
// Threads: before_commit_visible runs on the committing thread while readers of the store may be
// using the same cache; each cache does its own locking. The cache set's lock is a leaf but for
// the caches' own locks, which are taken under it only by before_commit_visible.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vekdb::kv {

// What one commit writes, as the store shows it to its caches.
class CommitWrites {
 public:
  enum class Touch : std::uint8_t {
    kNone,   // the commit writes nothing in the key space
    kKeys,   // it writes exactly the keys given to each_key
    kWhole,  // it may have written any key of the key space (the store cannot list them)
  };

  virtual ~CommitWrites() = default;

  // How the commit touches `keyspace`. For kKeys each written key (put or delete) is given to
  // `each_key` once, in ascending order; for the other answers it is not called.
  virtual Touch keys_written(std::string_view keyspace,
                             const std::function<void(std::string_view key)>& each_key) const = 0;
};

class StoreCache {
 public:
  virtual ~StoreCache() = default;

  // The commit of number `commit_number` is about to become visible with `writes`. Runs with the
  // store's writer lock held; must not fail, must not touch the store.
  virtual void before_commit_visible(std::uint64_t commit_number, const CommitWrites& writes) = 0;
};

// The caches of one store, at most one of each type, made on first use and kept as long as the
// store. Thread-safe. Finding a cache that exists takes no lock: every operation on the store
// looks its caches up, and a lock that the committing thread also takes (to tell the caches of a
// commit) would make a read wait whenever that thread is preempted while holding it. Caches are
// only ever added, at the front of a list whose links never change once published.
class StoreCaches {
 public:
  StoreCaches() = default;
  StoreCaches(const StoreCaches&) = delete;
  StoreCaches& operator=(const StoreCaches&) = delete;

  // The cache of type C, made with C(last commit number told) when there is none yet.
  template <class C>
  C& get() {
    if (StoreCache* found = find(typeid(C), head_.load(std::memory_order_acquire))) {
      return static_cast<C&>(*found);
    }
    std::lock_guard lock(mu_);
    const Slot* head = head_.load(std::memory_order_relaxed);
    if (StoreCache* found = find(typeid(C), head)) return static_cast<C&>(*found);
    // Said before the number is read (the order at before_commit_visible).
    any_.store(true, std::memory_order_seq_cst);
    auto made = std::make_unique<C>(last_told_.load(std::memory_order_seq_cst));
    C& out = *made;
    slots_.push_back(std::make_unique<Slot>(Slot{&typeid(C), std::move(made), head}));
    head_.store(slots_.back().get(), std::memory_order_release);
    return out;
  }

  // For the stores: tells every cache of the commit `commit_number`, under the rule above.
  void before_commit_visible(std::uint64_t commit_number, const CommitWrites& writes);

 private:
  struct Slot {
    const std::type_info* type;
    std::unique_ptr<StoreCache> cache;
    const Slot* next;  // made earlier
  };

  // Every operation on the store looks its caches up: a type is nearly always told by the address
  // of its record, and the names (which two copies of one record share) are compared only when no
  // address matches.
  static StoreCache* find(const std::type_info& type, const Slot* head) {
    for (const Slot* slot = head; slot != nullptr; slot = slot->next) {
      if (slot->type == &type) return slot->cache.get();
    }
    for (const Slot* slot = head; slot != nullptr; slot = slot->next) {
      if (*slot->type == type) return slot->cache.get();
    }
    return nullptr;
  }

  std::mutex mu_;  // making a cache and telling them of a commit
  // A store with no cache is told of a commit without the lock: the committer sets last_told_,
  // then reads any_; a maker sets any_, then reads last_told_, in one total order. So either the
  // committer sees any_ and tells the new cache under the lock (which one made knowing the commit
  // already takes as told again), or the maker sees the commit's number.
  std::atomic<std::uint64_t> last_told_{0};
  std::atomic<bool> any_{false};              // a cache is made or being made; never false again
  std::vector<std::unique_ptr<Slot>> slots_;  // owns the list
  std::atomic<const Slot*> head_{nullptr};    // the cache made last
};

}  // namespace vekdb::kv
