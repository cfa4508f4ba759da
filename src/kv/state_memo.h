// StateMemo: what the layers above derive from single stored values (a table's definition from its
// catalog entry, say), kept with the committed state it was read from, so that every view of that
// state, and of each later state whose commits left the key alone, finds it without reading or
// decoding the value again.
//
// A store holds one memo as part of its committed state and hands it to every view of the state
// (KvRead::kv_state_memo), at the cost of a reference: the lookup takes no lock and no per-thread
// record. The rules that keep every read exact:
// - An entry is the value derived from the stored value of one key at the state of its commit
//   number (born), and serves views of that number or a later one, never an older one.
// - Before a commit can be seen, the store asks for the memo of the state it makes (after): the
//   same memo when the commit wrote no key it holds an entry for; else a new one, holding the
//   entries of every key the commit did not write (one that may have written any key of a key
//   space keeps none of that key space). A memo that is not the store's newest is never changed
//   but by offers of its own newest state.
// - An entry is taken only from a view of the newest state the memo serves: of an older view it is
//   not known whether a commit since then wrote the key.
// - A view with pending writes (a write transaction) says so; it reads a key it has written from
//   itself, never from the memo, and never offers it.
// Entries never change once kept, and are handed out by address: an entry lives as long as a memo
// that holds it, so as long as a view that holds that memo.
//
// Bounded: at most kMostEntries entries; a full memo takes no more (the next memo a commit makes
// starts from the entries that survive it).
//
// Thread-safe: lookups read published entries without a lock; offers take the memo's mutex, and so
// does the store's `after` for a commit that writes in a key space the memo holds entries of.
// Most commits write in none (rows, not definitions): they pass without the lock, by this order.
// An offer names its key space to the memo, then reads the memo's newest number; a commit raises
// that number, then reads the key spaces named. Both in one total order (sequentially consistent),
// so either the commit sees the key space and takes the lock (and with it the offer's entry, or
// the offer sees the raised number), or the offer sees the raised number and keeps nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kv/store_cache.h"

namespace vekdb::kv {

// An entry is named by a key space, a key prefix and the rest of the key (the stored key is the
// prefix and the rest): the key space and the prefix are kept by view, so they must outlive the
// memo (constants, or key-space names interned by keyspace.h).
class StateMemo {
 public:
  // A table's definition and its two search index lists are three entries: 256 tables.
  static constexpr std::size_t kMostEntries = 768;

  // The memo of a store's first state, of number `commit_number`.
  explicit StateMemo(std::uint64_t commit_number) : newest_(commit_number) {}
  StateMemo(const StateMemo&) = delete;
  StateMemo& operator=(const StateMemo&) = delete;

  // What was kept for the key `prefix` + `rest` of `keyspace` that a view of `commit_number` may
  // use, or null.
  const void* find(std::string_view keyspace, std::string_view prefix, std::string_view rest,
                   std::uint64_t commit_number) const {
    const std::uint64_t h = hash(rest);
    for (std::size_t i = first_slot(h, prefix), probes = 0; probes < kSlots;
         i = (i + 1) & kMask, ++probes) {
      const Entry* e = slots_[i].load(std::memory_order_acquire);
      if (e == nullptr) return nullptr;
      if (e->names(h, keyspace, prefix, rest)) {
        return e->born <= commit_number ? e->value.get() : nullptr;
      }
    }
    return nullptr;
  }

  // Keeps `value`, derived from the stored value of the key `prefix` + `rest` of `keyspace` at the
  // committed state of `commit_number`, unless that state is not this memo's newest, the memo is
  // full, or it already holds the key.
  void offer(std::string_view keyspace, std::string_view prefix, std::string_view rest,
             std::uint64_t commit_number, std::shared_ptr<const void> value);

  // For the stores, with the writer lock held, before the commit of number `commit_number` can be
  // seen: the memo of the state it makes from `memo`'s, by the rules above.
  static std::shared_ptr<StateMemo> after(const std::shared_ptr<StateMemo>& memo,
                                          std::uint64_t commit_number, const CommitWrites& writes);

  std::size_t size() const;

 private:
  // The key spaces offers have named, at most kMostSpaces (an offer of another is not kept): the
  // first `spaces_named_` of them are set and never change.
  static constexpr std::size_t kMostSpaces = 4;
  struct Space {
    const char* data = nullptr;
    std::size_t size = 0;
  };
  // Whether the memo may hold an entry of `keyspace`, or an offer of one may be under way. Under
  // mu_.
  bool name_space(std::string_view keyspace);
  // Whether the commit may have written a key of a named key space. Without the lock.
  bool writes_named_space(const CommitWrites& writes) const;

  struct Entry {
    std::string_view keyspace;
    std::string_view prefix;
    std::string rest;
    std::uint64_t hash = 0;
    std::uint64_t born = 0;
    std::shared_ptr<const void> value;

    // Whether this entry is the one of that key, whose rest hashes to `h`. A rest of at most
    // eight bytes makes one word that holds each of its bytes, which the hash maps one to one: an
    // equal hash of an equal length is an equal rest.
    bool names(std::uint64_t h, std::string_view space, std::string_view pre,
               std::string_view r) const {
      return hash == h && rest.size() == r.size() &&
             (r.size() <= 8 || std::memcmp(rest.data(), r.data(), r.size()) == 0) &&
             same(prefix, pre) && same(keyspace, space);
    }
  };

  // Names are most often the very constants the entry was made with.
  static bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
  }

  // The hash the slots are placed by: one multiply per word, as a rest of a word or two is looked
  // up per call. One to one on the rests of at most eight bytes of one length.
  static std::uint64_t hash(std::string_view rest) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = (rest.size() + 1) * kMul;
    const char* p = rest.data();
    std::size_t n = rest.size();
    std::uint64_t w = 0;
    if (n <= 8) {
      // Every byte placed in the word, without a call: two overlapping halves from four bytes on.
      if (n >= 4) {
        std::uint32_t lo;
        std::uint32_t hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        w = lo | std::uint64_t{hi} << 32;
      } else if (n != 0) {
        w = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
            static_cast<unsigned char>(p[n - 1]) << 16;
      }
      h = (h ^ w) * kMul;
    } else {
      for (; n > 8; p += 8, n -= 8) {
        std::memcpy(&w, p, 8);
        h = (h ^ w) * kMul;
      }
      std::memcpy(&w, p + n - 8, 8);  // the last word, overlapping the one before
      h = (h ^ w) * kMul;
    }
    return h ^ (h >> 29);
  }

  // Where the probe for a key starts: by its rest's hash, moved by the prefix's length and first
  // bytes, so that one table's entries under different prefixes (a rest they share) start apart
  // instead of each probe walking past the others.
  static std::size_t first_slot(std::uint64_t h, std::string_view prefix) {
    std::uint64_t w = prefix.size();
    if (prefix.size() >= 4) {
      std::uint32_t head;
      std::memcpy(&head, prefix.data(), 4);
      w |= std::uint64_t{head} << 8;
    }
    return (h ^ (w * 0x9E3779B97F4A7C15ull) >> 32) & kMask;
  }

  static constexpr std::size_t kSlots = 2048;  // a power of two, at least twice kMostEntries
  static_assert((kSlots & (kSlots - 1)) == 0 && kSlots >= 2 * kMostEntries);
  static constexpr std::size_t kMask = kSlots - 1;

  // Places `e` (not yet held) in a free slot and holds it. Under mu_.
  void place(std::shared_ptr<const Entry> e);
  // The held entry of that key, or null. Under mu_.
  const Entry* held(std::string_view keyspace, std::string_view prefix,
                    std::string_view rest) const;

  // The key spaces, and the prefixes of each, that entries were placed with (an application's
  // catalog is one of each).
  struct Names {
    std::string_view keyspace;
    std::vector<std::string_view> prefixes;
  };

  mutable std::mutex mu_;
  // The newest state this memo serves: raised by the committer without the lock, read under it.
  std::atomic<std::uint64_t> newest_;
  std::array<Space, kMostSpaces> spaces_{};  // set under mu_ before spaces_named_ counts it
  std::atomic<std::size_t> spaces_named_{0};
  std::vector<std::shared_ptr<const Entry>> held_;  // every entry placed; under mu_
  std::vector<Names> names_;                        // under mu_
  std::array<std::atomic<const Entry*>, kSlots> slots_{};
};

}  // namespace vekdb::kv
