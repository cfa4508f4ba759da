/*
 * Names each ValueKind for messages, keeps PropMap as one vector sorted by key, and takes nested
 * Lists and Maps apart with a heap worklist so that destroying a deep value does not recurse.
 * insert and append_if_last add entries in sorted position, find and erase share index_of, and
 * lower_bound serves both insert and the lookup of larger maps. Both assignment operators take the
 * source out before the old entries die, so a source nested inside this map stays valid.
 */
#include "value/prop_value.h"

#include <algorithm>

namespace vekdb::value {

std::string_view fmt_value_kind(ValueKind kind) {
  // Indexed by the kind's numeric value, so this order must match ValueKind's declaration, and
  // `kind` must be below kValueKindCount.
  static constexpr std::string_view kNames[kValueKindCount] = {
      "Null", "Bool", "Int", "Float", "Str", "Bytes", "Timestamp", "Uuid", "List", "Map"};
  return kNames[static_cast<std::size_t>(kind)];
}

// ---- PropMap ----

PropMap::PropMap() = default;
PropMap::PropMap(const PropMap&) = default;
PropMap::PropMap(PropMap&&) noexcept = default;
PropMap& PropMap::operator=(const PropMap& other) {
  // The copy is built before the old entries are replaced, so `other` may be a map held inside one
  // of this map's own values.
  if (this != &other) entries_ = std::vector<Entry>(other.entries_);
  return *this;
}
PropMap& PropMap::operator=(PropMap&& other) noexcept {
  if (this != &other) {
    // Moving the entries out into `taken` before assigning means that destroying the old entries
    // cannot destroy the source as well.
    std::vector<Entry> taken(std::move(other.entries_));
    entries_ = std::move(taken);
  }
  return *this;
}

std::size_t PropMap::lower_bound(std::string_view key) const {
  // Binary search over the sorted keys: with keys "a", "c", "e", key "d" gives 2, key "c" gives 1,
  // and a key above all gives size().
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  return static_cast<std::size_t>(it - entries_.begin());
}

void PropMap::insert(std::string key, PropValue value) {
  // Input usually arrives in key order (decoded records, converted rows): append without search.
  if (entries_.empty() || entries_.back().key < key) {
    entries_.emplace_back(std::move(key), std::move(value));  // built in place, not moved in
    return;
  }
  // Not past the last key: an equal key has its value replaced in place, so each key stays once;
  // otherwise later entries shift up. With keys "a", "c", inserting "b" finds index 1 and lands
  // there.
  std::size_t at = lower_bound(key);
  if (at < entries_.size() && entries_[at].key == key) {
    entries_[at].value = std::move(value);
    return;
  }
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at),
                  Entry{std::move(key), std::move(value)});
}

bool PropMap::append_if_last(std::string_view key, PropValue&& value) {
  // A key equal to the last one fails too, so no duplicate is appended; on false `value` has not
  // been moved from.
  if (!entries_.empty() && !(std::string_view(entries_.back().key) < key)) return false;
  entries_.emplace_back(std::string(key), std::move(value));
  return true;
}

std::size_t PropMap::index_of(std::string_view key) const {
  // A row's few entries are quicker to walk than to halve: keys of another length are passed over
  // without looking at their bytes.
  constexpr std::size_t kWalked = 8;
  // Up to 8 entries are walked in order, and comparing sizes first skips keys of another length.
  // Larger maps use lower_bound. Either way a missing key yields size().
  if (entries_.size() <= kWalked) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].key.size() == key.size() && std::string_view(entries_[i].key) == key) {
        return i;
      }
    }
    return entries_.size();
  }
  const std::size_t at = lower_bound(key);
  return at < entries_.size() && entries_[at].key == key ? at : entries_.size();
}

const PropValue* PropMap::find(std::string_view key) const {
  const std::size_t at = index_of(key);
  return at < entries_.size() ? &entries_[at].value : nullptr;
}

PropValue* PropMap::find(std::string_view key) {
  // The const_cast only removes the const added by the call, since this map itself is not const.
  return const_cast<PropValue*>(std::as_const(*this).find(key));
}

bool PropMap::erase(std::string_view key) {
  const std::size_t at = index_of(key);
  if (at == entries_.size()) return false;
  // Erasing shifts the later entries down one place, so the key order holds.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

void PropMap::clear() {
  entries_.clear();
}
void PropMap::reserve(std::size_t n) {
  entries_.reserve(n);
}
std::size_t PropMap::size() const {
  return entries_.size();
}
bool PropMap::empty() const {
  return entries_.empty();
}
PropMap::const_iterator PropMap::begin() const {
  return entries_.begin();
}
PropMap::const_iterator PropMap::end() const {
  return entries_.end();
}
PropMap::iterator PropMap::begin() {
  return entries_.begin();
}
PropMap::iterator PropMap::end() {
  return entries_.end();
}

// ---- PropValue ----

namespace {

bool is_container(const PropValue& v) {
  return v.kind() == ValueKind::List || v.kind() == ValueKind::Map;
}

// Moves every non-empty List or Map directly inside `v` onto `pending`, leaving empty containers
// behind, so that destroying `v` afterwards recurses at most one level.
void detach_nested(PropValue& v, std::vector<PropValue>& pending) {
  // Scalars and empty containers stay in place: they own nothing nested, so destroying them cannot
  // recurse.
  auto take = [&pending](PropValue& child) {
    if (!is_container(child)) return;
    bool empty = child.kind() == ValueKind::List ? child.as_list().empty() : child.as_map().empty();
    if (!empty) pending.push_back(std::move(child));
  };
  if (v.kind() == ValueKind::List) {
    for (PropValue& child : v.as_list()) take(child);
  } else if (v.kind() == ValueKind::Map) {
    for (PropMap::Entry& e : v.as_map()) take(e.value);
  }
}

}  // namespace

void PropValue::release_nested() {
  std::vector<PropValue> pending;
  detach_nested(*this, pending);
  // For [[[1]]]: the outer list's child [[1]] goes onto the worklist; popping it detaches [1];
  // popping [1] finds only a scalar. Each value then dies holding no non-empty container.
  while (!pending.empty()) {
    // `next` is moved off the vector before pop_back, because detach_nested may grow `pending` and
    // move its elements.
    PropValue next = std::move(pending.back());
    pending.pop_back();
    detach_nested(next, pending);
  }
}

}  // namespace vekdb::value
