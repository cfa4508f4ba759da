#include "kv/state_memo.h"

#include <algorithm>
#include <utility>

namespace vekdb::kv {

void StateMemo::place(std::shared_ptr<const Entry> e) {
  for (std::size_t i = first_slot(e->hash, e->prefix);; i = (i + 1) & kMask) {
    if (slots_[i].load(std::memory_order_relaxed) == nullptr) {
      slots_[i].store(e.get(), std::memory_order_release);
      break;
    }
  }
  auto n = std::find_if(names_.begin(), names_.end(),
                        [&](const Names& x) { return same(x.keyspace, e->keyspace); });
  if (n == names_.end()) n = names_.insert(names_.end(), Names{e->keyspace, {}});
  if (std::none_of(n->prefixes.begin(), n->prefixes.end(),
                   [&](std::string_view p) { return same(p, e->prefix); })) {
    n->prefixes.push_back(e->prefix);
  }
  held_.push_back(std::move(e));
}

const StateMemo::Entry* StateMemo::held(std::string_view keyspace, std::string_view prefix,
                                        std::string_view rest) const {
  const std::uint64_t h = hash(rest);
  for (std::size_t i = first_slot(h, prefix);; i = (i + 1) & kMask) {
    const Entry* e = slots_[i].load(std::memory_order_relaxed);
    if (e == nullptr || e->names(h, keyspace, prefix, rest)) return e;
  }
}

bool StateMemo::name_space(std::string_view keyspace) {
  const std::size_t n = spaces_named_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) {
    if (same(std::string_view(spaces_[i].data, spaces_[i].size), keyspace)) return true;
  }
  if (n == kMostSpaces) return false;
  spaces_[n] = Space{keyspace.data(), keyspace.size()};
  spaces_named_.store(n + 1, std::memory_order_seq_cst);
  return true;
}

bool StateMemo::writes_named_space(const CommitWrites& writes) const {
  const std::size_t n = spaces_named_.load(std::memory_order_seq_cst);
  for (std::size_t i = 0; i < n; ++i) {
    const auto touch =
        writes.keys_written(std::string_view(spaces_[i].data, spaces_[i].size), [](auto) {});
    if (touch != CommitWrites::Touch::kNone) return true;
  }
  return false;
}

void StateMemo::offer(std::string_view keyspace, std::string_view prefix, std::string_view rest,
                      std::uint64_t commit_number, std::shared_ptr<const void> value) {
  std::lock_guard lock(mu_);
  if (held_.size() >= kMostEntries) return;
  // The key space is named before the number is read (the order in the header).
  if (!name_space(keyspace)) return;
  if (commit_number != newest_.load(std::memory_order_seq_cst)) return;
  if (held(keyspace, prefix, rest) != nullptr) return;
  place(std::make_shared<const Entry>(
      Entry{keyspace, prefix, std::string(rest), hash(rest), commit_number, std::move(value)}));
}

std::shared_ptr<StateMemo> StateMemo::after(const std::shared_ptr<StateMemo>& memo,
                                            std::uint64_t commit_number,
                                            const CommitWrites& writes) {
  // Raised before the key spaces are read (the order in the header): an offer of an older state
  // that the check below does not see keeps nothing.
  const std::uint64_t before = memo->newest_.exchange(commit_number, std::memory_order_seq_cst);
  if (!memo->writes_named_space(writes)) return memo;
  std::lock_guard lock(memo->mu_);
  // The entries of the keys the commit wrote, and the key spaces it may have written whole.
  std::vector<const Entry*> written;
  std::vector<std::string_view> whole;
  for (const Names& n : memo->names_) {
    // One pointer captured, so that the callback is made without an allocation at every commit.
    struct Look {
      const StateMemo& memo;
      const Names& names;
      std::vector<const Entry*>& written;
    } look{*memo, n, written};
    const auto touch = writes.keys_written(n.keyspace, [at = &look](std::string_view key) {
      for (std::string_view prefix : at->names.prefixes) {
        if (!key.starts_with(prefix)) continue;
        if (const Entry* e = at->memo.held(at->names.keyspace, prefix, key.substr(prefix.size()))) {
          at->written.push_back(e);
        }
      }
    });
    if (touch == CommitWrites::Touch::kWhole) whole.push_back(n.keyspace);
  }
  // Most commits write no key the memo holds: it then serves the state they make as it is.
  if (written.empty() && whole.empty()) return memo;
  // The memo goes on serving the older state alone, and may still be filled from it.
  memo->newest_.store(before, std::memory_order_relaxed);
  auto next = std::make_shared<StateMemo>(commit_number);
  next->spaces_ = memo->spaces_;
  next->spaces_named_.store(memo->spaces_named_.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
  for (const auto& e : memo->held_) {
    if (std::find(written.begin(), written.end(), e.get()) != written.end()) continue;
    if (std::any_of(whole.begin(), whole.end(),
                    [&](std::string_view s) { return same(s, e->keyspace); })) {
      continue;
    }
    next->place(e);
  }
  return next;
}

std::size_t StateMemo::size() const {
  std::lock_guard lock(mu_);
  return held_.size();
}

}  // namespace vekdb::kv
