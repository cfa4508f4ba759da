#include "lsm/merge_iter.h"

#include <algorithm>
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
  }

  Result<bool> next(EntryView& out) override {
    // The entry handed out last stays where the iterator stands until now, so its views hold.
    if (stepped_) ++it_;
    stepped_ = true;
    if (it_ == MemMap::const_iterator()) return false;
    if (!kv::below_upper(it_->first.view(), upper_)) {
      it_ = MemMap::const_iterator();  // let the version go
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
  MemMap::const_iterator it_;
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
      shared_prefix_(shared_prefix) {
  heap_.reserve(sources_.size());
  for (std::uint32_t i = 0; i < sources_.size(); ++i) refill(i);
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

bool MergeIter::before(const Slot& a, const Slot& b) const {
  if (a.head != b.head) return a.head < b.head;
  const int c = compare_keys(parked_[a.source].key, parked_[b.source].key);
  return c < 0 || (c == 0 && a.source < b.source);
}

// Entries equal to the smallest sit in a subtree around the top (every entry between one of them
// and the top is no larger): when neither child of the top holds the top's key, no source does.
bool MergeIter::top_has_older_versions() const {
  const Slot& top = heap_.front();
  for (std::size_t child = 1; child <= 2 && child < heap_.size(); ++child) {
    const Slot& other = heap_[child];
    if (other.head == top.head && keys_equal(parked_[other.source].key, parked_[top.source].key)) {
      return true;
    }
  }
  return false;
}

// Both sifts move the slots they pass over into the hole and put the moving slot down once.
void MergeIter::sift_down(std::size_t at) {
  const std::size_t n = heap_.size();
  const Slot moving = heap_[at];
  for (;;) {
    std::size_t child = 2 * at + 1;
    if (child >= n) break;
    if (child + 1 < n && before(heap_[child + 1], heap_[child])) ++child;
    if (!before(heap_[child], moving)) break;
    heap_[at] = heap_[child];
    at = child;
  }
  heap_[at] = moving;
}

void MergeIter::push(std::uint32_t source) {
  const Slot moving{head_of(parked_[source].key), source};
  std::size_t at = heap_.size();
  heap_.push_back(moving);
  while (at > 0) {
    const std::size_t up = (at - 1) / 2;
    if (!before(moving, heap_[up])) break;
    heap_[at] = heap_[up];
    at = up;
  }
  heap_[at] = moving;
}

void MergeIter::pop() {
  heap_.front() = heap_.back();
  heap_.pop_back();
  if (!heap_.empty()) sift_down(0);
}

// Parks the next entry of the source on top of the heap in its place, or takes the source off the
// heap at its end: one sift where a pop and a push would take two, and none while one source keeps
// yielding the smallest keys.
void MergeIter::refill_top() {
  Slot& top = heap_.front();
  auto more = sources_[top.source]->next(parked_[top.source]);
  if (!more || !*more) {
    if (!more && !deferred_) deferred_ = std::move(more.error());
    pop();
    return;
  }
  top.head = head_of(parked_[top.source].key);
  sift_down(0);
}

// Parks source i's next entry and puts it on the heap. Source i is not on the heap.
void MergeIter::refill(std::uint32_t source) {
  auto more = sources_[source]->next(parked_[source]);
  if (!more) {
    if (!deferred_) deferred_ = std::move(more.error());
    return;
  }
  if (!*more) return;
  push(source);
}

void MergeIter::settle() {
  if (!top_handed_out_) return;
  top_handed_out_ = false;
  if (!heap_.empty()) refill_top();
}

Result<bool> MergeIter::next_view(std::string_view& key, std::string_view& value) {
  settle();
  for (;;) {
    if (ended_) return false;
    if (deferred_) {
      ended_ = true;
      heap_.clear();
      CoreError e = std::move(*deferred_);
      deferred_.reset();
      return value::fail(std::move(e));
    }
    if (heap_.empty()) return false;
    const EntryView& top = parked_[heap_.front().source];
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
    while (!heap_.empty() && keys_equal(parked_[heap_.front().source].key, kept_.key)) refill_top();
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
    if (!ended_ && !deferred_ && heap_.size() == 1) {
      // The last source: nothing else can hold its keys, so only its tombstones are left out.
      const std::uint32_t top = heap_.front().source;
      if (parked_[top].value) ++passed;
      if (passed < n) {
        auto taken = sources_[top]->skip_live(n - passed);
        if (!taken) {
          // next would have handed out the entries before the error, then the error.
          ended_ = true;
          heap_.clear();
          return value::fail(std::move(taken.error()));
        }
        passed += *taken;
        if (passed < n) {  // the source ended
          heap_.clear();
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
