#include "lsm/merge_iter.h"

#include <algorithm>
#include <array>
#include <utility>

#include "kv/kv_store.h"
#include "lsm/key_order.h"

namespace vekdb::lsm {

namespace {

class MemMapSource final : public MergeSource {
 public:
  MemMapSource(const MemMap& map, const KeyBound& lower, KeyBound upper)
      : upper_(std::move(upper)) {
    switch (lower.kind) {
      case value::BoundKind::Included:
        it_ = map.lower_bound(lower.value);
        break;
      case value::BoundKind::Excluded:
        it_ = map.upper_bound(lower.value);
        break;
      case value::BoundKind::Unbounded:
        it_ = map.begin();
        break;
    }
    ahead_ = it_;
  }

  Result<bool> next(EntryView& out) override {
    // The entry handed out last stays where the iterator stands until now, so its views hold.
    if (stepped_) {
      ++it_;
      --lead_;
    }
    stepped_ = true;
    // The look-ahead gains up to two entries a step until it is kAhead ahead: a short range read
    // walks no further past its entries than it reads.
    for (int i = 0; i < 2 && lead_ < kAhead && ahead_ != MemMap::const_iterator(); ++i) {
      ahead_->second.prefetch();
      ++ahead_;
      ++lead_;
    }
    if (it_ == MemMap::const_iterator()) return false;
    if (!kv::below_upper(it_->first.view(), upper_)) {
      it_ = MemMap::const_iterator();  // let the version go
      ahead_ = MemMap::const_iterator();
      return false;
    }
    out.key = it_->first.view();
    if (it_->second) {
      out.value = it_->second.view();
    } else {
      out.value.reset();
    }
    return true;
  }

 private:
  // Each value lies in its own allocation: those of the entries a few places ahead are asked for
  // while the current one is read.
  static constexpr int kAhead = 8;

  MemMap::const_iterator it_;
  MemMap::const_iterator ahead_;  // lead_ entries past it_ (at most kAhead), or the end
  int lead_ = 0;
  KeyBound upper_;
  bool stepped_ = false;  // whether it_ stands on an entry handed out
};

class SegmentSource final : public MergeSource {
 public:
  SegmentSource(std::shared_ptr<const Sstable> sst, const KeyBound& lower, const KeyBound& upper,
                bool fill_cache)
      : it_(std::move(sst), lower, upper, fill_cache) {}
  Result<bool> next(EntryView& out) override { return it_.next_view(out); }
  Result<std::size_t> skip_live(std::size_t n) override { return it_.skip_live(n); }

 private:
  SstableIter it_;
};

}  // namespace

Result<std::size_t> MergeSource::skip_live(std::size_t n) {
  EntryView item;
  std::size_t taken = 0;
  while (taken < n) {
    auto more = next(item);
    if (!more) return value::fail(std::move(more.error()));
    if (!*more) break;
    if (item.value) ++taken;
  }
  return taken;
}

std::unique_ptr<MergeSource> memmap_source(const MemMap& map, const KeyBound& lower,
                                           const KeyBound& upper) {
  return std::make_unique<MemMapSource>(map, lower, upper);
}

std::unique_ptr<MergeSource> segment_source(std::shared_ptr<const Sstable> sst,
                                            const KeyBound& lower, const KeyBound& upper,
                                            bool fill_cache) {
  return std::make_unique<SegmentSource>(std::move(sst), lower, upper, fill_cache);
}

std::size_t shared_prefix_of(const KeyBound& lower, const KeyBound& upper) {
  if (lower.is_unbounded() || upper.is_unbounded()) return 0;
  const auto [a, b] = std::ranges::mismatch(lower.value, upper.value);
  return static_cast<std::size_t>(a - lower.value.begin());
}

MergeIter::MergeIter(std::vector<std::unique_ptr<MergeSource>> sources, std::size_t shared_prefix)
    : sources_(std::move(sources)),
      parked_(sources_.size()),
      heads_(sources_.size()),
      ended_source_(sources_.size()),
      shared_prefix_(shared_prefix) {
  live_ = sources_.size();
  for (std::uint32_t i = 0; i < sources_.size(); ++i) park(i);
  // Sources with nothing in the range leave before the tree is built: a short range read often
  // finds its keys in one source of many. Their order, which breaks ties, is kept.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    if (ended_source_[i]) continue;
    if (kept != i) {
      sources_[kept] = std::move(sources_[i]);
      parked_[kept] = parked_[i];
      heads_[kept] = heads_[i];
      ended_source_[kept] = 0;
    }
    ++kept;
  }
  sources_.resize(kept);
  parked_.resize(kept);
  heads_.resize(kept);
  ended_source_.resize(kept);
  const auto n = static_cast<std::uint32_t>(kept);
  live_ = n;
  if (n == 0) return;
  // Every match played once, bottom up: winners[j] is the smallest source under node j (on the
  // stack for a merge of a few sources).
  constexpr std::size_t kLocalWinners = 32;
  std::array<std::uint32_t, kLocalWinners> local;
  std::vector<std::uint32_t> heap;
  if (2 * std::size_t{n} > kLocalWinners) heap.resize(2 * std::size_t{n});
  std::uint32_t* winners = heap.empty() ? local.data() : heap.data();
  tree_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) winners[n + i] = i;
  for (std::size_t j = n - 1; j >= 1; --j) {
    const std::uint32_t a = winners[2 * j];
    const std::uint32_t b = winners[2 * j + 1];
    const bool a_first = before(a, b);
    winners[j] = a_first ? a : b;
    tree_[j] = a_first ? b : a;
  }
  tree_[0] = n == 1 ? 0 : winners[1];
}

std::uint64_t MergeIter::head_of(std::string_view key) const {
  key.remove_prefix(std::min(shared_prefix_, key.size()));
  if (key.size() >= 8) return load_be64(key, 0);
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    head = (head << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return head;
}

bool MergeIter::before(std::uint32_t a, std::uint32_t b) const {
  // An ended source's head is all ones, so only a tie needs the flags.
  if (heads_[a] != heads_[b]) return heads_[a] < heads_[b];
  return tied_before(a, b);
}

bool MergeIter::tied_before(std::uint32_t a, std::uint32_t b) const {
  if (ended_source_[a] || ended_source_[b]) return !ended_source_[a];
  const int c = compare_keys(parked_[a].key, parked_[b].key);
  return c < 0 || (c == 0 && a < b);
}

// Every source holding the smallest key besides the top lost to it on the way up (the smallest of
// the others met the top there): when no loser on the top's path holds its key, no source does.
bool MergeIter::top_has_older_versions() const {
  const std::uint32_t top = tree_[0];
  const std::uint64_t head = heads_[top];
  bool same_head = false;
  for (std::size_t node = (tree_.size() + top) / 2; node >= 1; node /= 2) {
    same_head |= heads_[tree_[node]] == head;
  }
  if (!same_head) return false;
  for (std::size_t node = (tree_.size() + top) / 2; node >= 1; node /= 2) {
    const std::uint32_t other = tree_[node];
    if (heads_[other] == head && !ended_source_[other] &&
        keys_equal(parked_[other].key, parked_[top].key)) {
      return true;
    }
  }
  return false;
}

// The outcome of a match between different heads is taken without a jump: which source wins
// changes from entry to entry in no pattern a predictor could follow.
void MergeIter::replay(std::uint32_t source) {
  std::uint32_t winner = source;
  std::uint64_t winner_head = heads_[source];
  for (std::size_t node = (tree_.size() + source) / 2; node >= 1; node /= 2) {
    const std::uint32_t other = tree_[node];
    const std::uint64_t other_head = heads_[other];
    bool other_wins = other_head < winner_head;
    if (other_head == winner_head) [[unlikely]] {
      other_wins = tied_before(other, winner);
    }
    // Masks rather than conditions, which the compiler would turn into a jump.
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(other_wins);
    const std::uint64_t head_mask = 0u - static_cast<std::uint64_t>(other_wins);
    tree_[node] = other ^ ((other ^ winner) & mask);
    winner ^= (winner ^ other) & mask;
    winner_head ^= (winner_head ^ other_head) & head_mask;
  }
  tree_[0] = winner;
}

void MergeIter::park(std::uint32_t source) {
  auto more = sources_[source]->next(parked_[source]);
  if (!more || !*more) {
    if (!more && !deferred_) deferred_ = std::move(more.error());
    heads_[source] = ~std::uint64_t{0};
    ended_source_[source] = 1;
    --live_;
    return;
  }
  heads_[source] = head_of(parked_[source].key);
}

// Parks the next entry of the source on top in its place, or takes the source out at its end: one
// pass up the tree, one comparison per level.
void MergeIter::refill_top() {
  const std::uint32_t source = tree_[0];
  park(source);
  replay(source);
}

void MergeIter::settle() {
  if (!top_handed_out_) return;
  top_handed_out_ = false;
  if (live_ > 0) refill_top();
}

Result<bool> MergeIter::next_view(std::string_view& key, std::string_view& value) {
  settle();
  for (;;) {
    if (ended_) return false;
    if (deferred_) {
      ended_ = true;
      end_all();
      CoreError e = std::move(*deferred_);
      deferred_.reset();
      return value::fail(std::move(e));
    }
    if (live_ == 0) return false;
    const EntryView& top = parked_[tree_[0]];
    if (!top_has_older_versions()) {
      if (!top.value) {  // deleted: nothing to hand out
        refill_top();
        continue;
      }
      key = top.key;
      value = *top.value;
      top_handed_out_ = true;
      return true;
    }
    // Older versions of the same key are consumed here, which moves their sources on: the
    // newest is copied first.
    kept_.key.assign(top.key);
    if (top.value) {
      kept_.value.emplace(*top.value);
    } else {
      kept_.value.reset();
    }
    refill_top();
    while (live_ > 0 && keys_equal(parked_[tree_[0]].key, kept_.key)) refill_top();
    if (kept_.value) {
      key = kept_.key;
      value = *kept_.value;
      return true;
    }
  }
}

Result<bool> MergeIter::next(SstableItem& out) {
  std::string_view key;
  std::string_view value;
  auto more = next_view(key, value);
  if (!more || !*more) return more;
  out.key.assign(key);
  if (out.value) {
    out.value->assign(value);  // reuses the caller's buffer
  } else {
    out.value.emplace(value);
  }
  return true;
}

Result<std::size_t> MergeIter::skip(std::size_t n) {
  std::size_t passed = 0;
  std::string_view key;
  std::string_view value;
  while (passed < n) {
    settle();
    if (!ended_ && !deferred_ && live_ == 1) {
      // The last source: nothing else can hold its keys, so only its tombstones are left out.
      const std::uint32_t top = tree_[0];
      if (parked_[top].value) ++passed;
      if (passed < n) {
        auto taken = sources_[top]->skip_live(n - passed);
        if (!taken) {
          // next would have handed out the entries before the error, then the error.
          ended_ = true;
          end_all();
          return value::fail(std::move(taken.error()));
        }
        passed += *taken;
        if (passed < n) {  // the source ended
          end_all();
          break;
        }
      }
      refill_top();  // parks the source's next entry, as next leaves it
      continue;
    }
    auto more = next_view(key, value);
    if (!more) return value::fail(std::move(more.error()));
    if (!*more) break;
    ++passed;
  }
  return passed;
}

Result<bool> MergeEntrySource::next(std::string_view& key, std::optional<std::string_view>& value) {
  std::string_view v;
  auto more = merge_.next_view(key, v);
  if (!more) return value::fail(std::move(more.error()));
  if (!*more) return false;
  value = v;
  return true;
}

}  // namespace vekdb::lsm
