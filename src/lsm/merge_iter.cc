#include "lsm/merge_iter.h"

#include <stdexcept>
#include <utility>

#include "kv/kv_store.h"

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

  Result<bool> next(SstableItem& out) override {
    if (it_ == MemMap::const_iterator()) return false;
    if (!kv::below_upper(it_->first.view(), upper_)) {
      it_ = MemMap::const_iterator();  // let the version go
      return false;
    }
    out.key.assign(it_->first.view());
    if (it_->second && out.value) {
      out.value->assign(it_->second.view());  // reuses the caller's buffer
    } else if (it_->second) {
      out.value.emplace(it_->second.view());
    } else {
      out.value.reset();
    }
    ++it_;
    return true;
  }

 private:
  MemMap::const_iterator it_;
  KeyBound upper_;
};

class SegmentSource final : public MergeSource {
 public:
  SegmentSource(std::shared_ptr<const Sstable> sst, const KeyBound& lower, const KeyBound& upper,
                bool fill_cache)
      : it_(std::move(sst), lower, upper, fill_cache) {}
  Result<bool> next(SstableItem& out) override { return it_.next(out); }
  Result<std::size_t> skip_live(std::size_t n) override { return it_.skip_live(n); }

 private:
  SstableIter it_;
};

}  // namespace

Result<std::size_t> MergeSource::skip_live(std::size_t n) {
  SstableItem item;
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

MergeIter::MergeIter(std::vector<std::unique_ptr<MergeSource>> sources)
    : sources_(std::move(sources)), parked_(sources_.size()), has_parked_(sources_.size(), false) {
  heap_.reserve(sources_.size());
  for (std::uint32_t i = 0; i < sources_.size(); ++i) refill(i);
}

bool MergeIter::before(std::uint32_t a, std::uint32_t b) const {
  const int c = parked_[a].key.compare(parked_[b].key);
  return c < 0 || (c == 0 && a < b);
}

void MergeIter::sift_down(std::size_t at) {
  const std::size_t n = heap_.size();
  for (;;) {
    std::size_t best = at;
    const std::size_t l = 2 * at + 1;
    const std::size_t r = l + 1;
    if (l < n && before(heap_[l], heap_[best])) best = l;
    if (r < n && before(heap_[r], heap_[best])) best = r;
    if (best == at) return;
    std::swap(heap_[at], heap_[best]);
    at = best;
  }
}

void MergeIter::push(std::uint32_t source) {
  heap_.push_back(source);
  for (std::size_t at = heap_.size() - 1; at > 0;) {
    const std::size_t up = (at - 1) / 2;
    if (!before(heap_[at], heap_[up])) break;
    std::swap(heap_[at], heap_[up]);
    at = up;
  }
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
  const std::uint32_t source = heap_.front();
  auto more = sources_[source]->next(parked_[source]);
  if (!more || !*more) {
    if (!more && !deferred_) deferred_ = std::move(more.error());
    pop();
    return;
  }
  has_parked_[source] = true;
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
  has_parked_[source] = true;
  push(source);
}

Result<bool> MergeIter::next(SstableItem& out) {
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
    const std::uint32_t top = heap_.front();
    if (!has_parked_[top]) throw std::logic_error("every heap entry has a parked value");
    has_parked_[top] = false;
    std::swap(out, parked_[top]);
    refill_top();
    // Older versions of the same key are consumed here.
    while (!heap_.empty() && parked_[heap_.front()].key == out.key) {
      has_parked_[heap_.front()] = false;
      refill_top();
    }
    if (out.value) return true;
  }
}

Result<std::size_t> MergeIter::skip(std::size_t n) {
  std::size_t passed = 0;
  SstableItem scratch;
  while (passed < n) {
    if (!ended_ && !deferred_ && heap_.size() == 1) {
      // The last source: nothing else can hold its keys, so only its tombstones are left out.
      const std::uint32_t top = heap_.front();
      has_parked_[top] = false;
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
    auto more = next(scratch);
    if (!more) return value::fail(std::move(more.error()));
    if (!*more) break;
    ++passed;
  }
  return passed;
}

Result<bool> MergeEntrySource::next(std::string_view& key, std::optional<std::string_view>& value) {
  auto more = merge_.next(current_);
  if (!more) return value::fail(std::move(more.error()));
  if (!*more) return false;
  key = current_.key;
  value = std::string_view(*current_.value);
  return true;
}

}  // namespace vekdb::lsm
