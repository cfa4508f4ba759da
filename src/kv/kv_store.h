// The store views: the one interface through which every core layer reads and writes its data.
//
// A store (KvStore) hands out read snapshots (KvRead) and one write transaction at a time
// (KvWrite). Data lives in named key spaces, each an ordered set of byte-string keys (unsigned
// byte order, a prefix before its extensions) with byte-string values. A key space exists
// implicitly: one never written reads as empty.
//
// Contracts every implementation keeps:
// - A snapshot never changes after it is taken and sees every commit made before it, none after.
// - A write transaction reads its own pending writes over its snapshot; nothing it writes is
//   visible to anyone else until kv_commit, and then all of it at once.
// - kv_begin_write waits (without limit) while another write transaction of the same store
//   exists. The wait ends when that transaction commits or is destroyed; destroying an
//   uncommitted transaction is the rollback. The transaction may be committed or destroyed on a
//   thread other than the one that began it.
// - Views of one store may be used from several threads at once; one view by one thread at a
//   time. Readers and the writer never wait for each other.
// - An empty range (lower above upper, or equal with an Excluded end) yields nothing, no error.
// - Key-space names are at most 255 bytes. Names built at run time go through
//   intern_keyspace_name first (keyspace.h), so a store may keep the view it was handed.
// - Every commit that writes something raises the store's commit number by one; a view reads the
//   state of one number, and the store tells its caches of each commit before it can be seen
//   (store_cache.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kv/state_memo.h"
#include "kv/store_cache.h"
#include "value/bound.h"
#include "value/core_error.h"

namespace vekdb::kv {

using value::CoreError;
using value::Result;

// One end of a key range: Included(key), Excluded(key) or Unbounded.
using Bound = value::Bound<std::string>;
using value::BoundKind;

// Whether the range lower..upper can hold no key at all.
bool range_is_empty(const Bound& lower, const Bound& upper);
// Whether `key` lies at or above `lower` / at or below `upper`.
bool above_lower(std::string_view key, const Bound& lower);
bool below_upper(std::string_view key, const Bound& upper);

struct KvPair {
  std::string key;  // relative to its key space
  std::string value;
  friend bool operator==(const KvPair&, const KvPair&) = default;
};

// An owned iterator over the items of one range, in ascending key order. It reads from the view
// that made it and must not outlive it.
class KvIter {
 public:
  virtual ~KvIter() = default;

  // The next item into `out` and true; false at the end; or the error met (the iterator may be
  // used again after an error only to be destroyed).
  virtual Result<bool> next(KvPair& out) = 0;

  // Skips up to `n` items; returns how many could not be skipped because the end came first. The
  // default walks with next.
  virtual Result<std::size_t> skip(std::size_t n);

  // The item `n` places ahead (0 is the next one) into `out` and true, false when the end comes
  // first; the items before it are consumed.
  Result<bool> nth(std::size_t n, KvPair& out);

  // The next item as views of its key and value, valid until the next call on this iterator, and
  // true; false at the end. For a walk that reads each item once: an iterator over bytes it holds
  // in memory hands them over where they lie; the default copies the item through next into
  // `scratch`, which the views then show.
  virtual Result<bool> next_view(KvPair& scratch, std::string_view& key, std::string_view& value);

  struct SizeHint {
    std::size_t lower = 0;
    std::optional<std::size_t> upper;
  };
  virtual SizeHint size_hint() const { return {}; }
};

// Takes the values kv_visit_each hands over, one key at a time.
class ValueVisitor {
 public:
  // The value of keys[i] (nullopt when absent); its bytes are valid only during the call.
  virtual void value(std::size_t i, std::optional<std::string_view> stored) = 0;

 protected:
  ~ValueVisitor() = default;
};

// Read operations, answered by snapshots and write transactions alike.
class KvRead {
 public:
  virtual ~KvRead() = default;

  virtual Result<std::optional<std::string>> kv_get(std::string_view keyspace,
                                                    std::string_view key) const = 0;
  // What kv_get answers, for a caller whose keys come in ascending order, call after call (a batch
  // of rows in key order, say): a view may search for them in a way that order makes quicker.
  // The default is kv_get.
  virtual Result<std::optional<std::string>> kv_get_in_order(std::string_view keyspace,
                                                             std::string_view key) const {
    return kv_get(keyspace, key);
  }
  // Every item of the range, ascending; the first error ends the scan.
  virtual Result<std::vector<KvPair>> kv_scan(std::string_view keyspace, const Bound& lower,
                                              const Bound& upper) const = 0;
  // The same items, walked lazily where the view can.
  virtual Result<std::unique_ptr<KvIter>> kv_iter(std::string_view keyspace, const Bound& lower,
                                                  const Bound& upper) const = 0;

  // The values of several keys of one key space into `out` (cleared first), in the order of
  // `keys`: what kv_get answers for each, in turn. On a failure `out` holds the answers for the
  // keys before the one that failed. A view may look the keys up side by side; the default asks
  // kv_get for each.
  virtual Result<void> kv_get_each(std::string_view keyspace,
                                   std::span<const std::string_view> keys,
                                   std::vector<std::optional<std::string>>& out) const;

  // What kv_get_each answers, handed to `visit` key by key in the order of `keys`. On a failure
  // the keys before the one that failed were visited. A view whose values lie in memory hands
  // them over where they lie, copying none; the default copies them out with kv_get_each.
  virtual Result<void> kv_visit_each(std::string_view keyspace,
                                     std::span<const std::string_view> keys,
                                     ValueVisitor& visit) const;

  // What kv_get answers for `key`, handed to `visit` as index 0. A view whose values lie in
  // memory hands the value over where it lies; the default copies it out with kv_get.
  virtual Result<void> kv_visit(std::string_view keyspace, std::string_view key,
                                ValueVisitor& visit) const;

  // The commit number of the committed state this view reads: for a snapshot the number of the
  // last commit before it was taken, for a write transaction that of the state it began on (its
  // own pending writes lie over that state).
  virtual std::uint64_t kv_commit_number() const = 0;

  // The caches of the store this view reads, or null: a view that offers none (one that wraps
  // another, say) is read without caches. A view that offers them answers the two calls around
  // this one for itself.
  virtual StoreCaches* kv_store_caches() const { return nullptr; }

  // Whether this view may read for `key` something other than the committed state of its commit
  // number: a write transaction's pending write of it. True may be answered for a key that has
  // none; false never for one that has (the default, for views without pending writes).
  virtual bool kv_has_pending_write(std::string_view /*keyspace*/, std::string_view /*key*/) const {
    return false;
  }

  // The memo of the committed state this view reads (state_memo.h), with what a lookup in it needs
  // to know of the view; no memo for a view that offers none.
  struct StateMemoRef {
    StateMemo* memo = nullptr;
    std::uint64_t commit_number = 0;  // kv_commit_number()
    // The view may have pending writes: a key is looked up in the memo, or offered to it, only
    // when kv_has_pending_write says the view has none of it.
    bool pending_writes = false;
  };
  virtual StateMemoRef kv_state_memo() const { return {}; }
};

// kv_visit_each handing each value to `fn(i, stored)`.
template <class Fn>
Result<void> visit_each(const KvRead& view, std::string_view keyspace,
                        std::span<const std::string_view> keys, Fn&& fn) {
  struct Calls final : ValueVisitor {
    explicit Calls(Fn& f) : fn(f) {}
    void value(std::size_t i, std::optional<std::string_view> stored) override { fn(i, stored); }
    Fn& fn;
  } calls(fn);
  return view.kv_visit_each(keyspace, keys, calls);
}

// kv_visit handing the value to `fn(stored)`.
template <class Fn>
Result<void> visit(const KvRead& view, std::string_view keyspace, std::string_view key, Fn&& fn) {
  struct Call final : ValueVisitor {
    explicit Call(Fn& f) : fn(f) {}
    void value(std::size_t, std::optional<std::string_view> stored) override { fn(stored); }
    Fn& fn;
  } call(fn);
  return view.kv_visit(keyspace, key, call);
}

// One write of a run (KvWrite::kv_write_run): a put of `value`, or a delete where it has none.
struct KvRunWrite {
  std::string_view key;
  std::optional<std::string_view> value;
};

// A write transaction: reads see the pending writes over the snapshot.
class KvWrite : public KvRead {
 public:
  // Records a pending put (key and value are copied); a later write of the same key replaces it.
  virtual Result<void> kv_put(std::string_view keyspace, std::string_view key,
                              std::string_view value) = 0;
  // Records a pending delete; deleting an absent key is no error.
  virtual Result<void> kv_delete(std::string_view keyspace, std::string_view key) = 0;
  // Records the writes of `run`, whose keys ascend strictly, as kv_put and kv_delete of each in
  // turn would; the first failing write ends it, the writes before it recorded. A view that keeps
  // its writes in order may take a run in one pass instead of a search per key; the default
  // writes them one at a time.
  virtual Result<void> kv_write_run(std::string_view keyspace, std::span<const KvRunWrite> run);
  // Makes every pending write visible at once and releases the writer lock. The transaction is
  // spent afterwards, whatever the outcome: the only thing left to do with it is destroy it. A
  // transaction without pending writes commits nothing.
  virtual Result<void> kv_commit() = 0;
};

class KvStore {
 public:
  virtual ~KvStore() = default;

  virtual Result<std::unique_ptr<KvRead>> kv_begin_read() = 0;
  // Waits while another write transaction of this store exists.
  virtual Result<std::unique_ptr<KvWrite>> kv_begin_write() = 0;
};

// Deletes every key of one key space (its pending writes included) through the transaction. The
// keys are collected first, values left behind, then deleted in ascending order; the first
// failing delete ends it, and the deletes before it stay pending in the transaction.
Result<void> delete_keyspace_entries(KvWrite& view, std::string_view keyspace);

}  // namespace vekdb::kv
