/*
 * Range tests and the default bodies of the batch, visit and skip calls, each built only on the
 * single-item virtuals (kv_get, kv_put, kv_delete, next), so a store may override just those. The
 * batch forms stop at the first failure and keep what came before it.
 */
#include "kv/kv_store.h"

#include <utility>

namespace vekdb::kv {

bool range_is_empty(const Bound& lower, const Bound& upper) {
  // A range with an Unbounded end always has room for a key.
  if (lower.is_unbounded() || upper.is_unbounded()) return false;
  const int c = lower.value.compare(upper.value);
  // Two Included ends at the same key hold that key: "b".."b" gives c = 0, not empty. With either
  // end Excluded, equal keys leave nothing.
  if (lower.kind == BoundKind::Included && upper.kind == BoundKind::Included) return c > 0;
  return c >= 0;
}

bool above_lower(std::string_view key, const Bound& lower) {
  switch (lower.kind) {
    case BoundKind::Included:
      return key >= lower.value;
    case BoundKind::Excluded:
      return key > lower.value;
    case BoundKind::Unbounded:
      // An Unbounded end accepts every key.
      break;
  }
  return true;
}

bool below_upper(std::string_view key, const Bound& upper) {
  switch (upper.kind) {
    case BoundKind::Included:
      return key <= upper.value;
    case BoundKind::Excluded:
      return key < upper.value;
    case BoundKind::Unbounded:
      break;
  }
  return true;
}

Result<void> KvWrite::kv_write_run(std::string_view keyspace, std::span<const KvRunWrite> run) {
  for (const KvRunWrite& write : run) {
    // A run write with no value is a delete.
    auto r =
        write.value ? kv_put(keyspace, write.key, *write.value) : kv_delete(keyspace, write.key);
    if (!r) return r;
  }
  return {};
}

Result<void> KvRead::kv_get_each(std::string_view keyspace, std::span<const std::string_view> keys,
                                 std::vector<std::optional<std::string>>& out) const {
  out.clear();
  for (std::string_view key : keys) {
    auto value = kv_get(keyspace, key);
    if (!value) return fail(std::move(value.error()));
    out.push_back(std::move(*value));
  }
  return {};
}

Result<void> KvRead::kv_visit_each(std::string_view keyspace,
                                   std::span<const std::string_view> keys,
                                   ValueVisitor& visit) const {
  std::vector<std::optional<std::string>> values;
  // Values fetched before a failure are still visited, and only then is the error returned.
  auto got = kv_get_each(keyspace, keys, values);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::optional<std::string>& v = values[i];
    visit.value(i, v ? std::optional<std::string_view>(*v) : std::nullopt);
  }
  return got;
}

Result<void> KvRead::kv_visit(std::string_view keyspace, std::string_view key,
                              ValueVisitor& visit) const {
  auto value = kv_get(keyspace, key);
  if (!value) return fail(std::move(value.error()));
  // The outer Result was checked above; the inner optional tells whether the key exists.
  visit.value(0, *value ? std::optional<std::string_view>(**value) : std::nullopt);
  return {};
}

Result<std::size_t> KvIter::skip(std::size_t n) {
  KvPair item;
  for (; n > 0; --n) {
    auto more = next(item);
    if (!more) return fail(std::move(more.error()));
    // Leaving with n still above zero reports the shortfall: asking for 5 with 3 items left
    // returns 2.
    if (!*more) break;
  }
  return n;
}

Result<bool> KvIter::next_view(KvPair& scratch, std::string_view& key, std::string_view& value) {
  auto more = next(scratch);
  // An error or the end passes through as is, leaving key and value untouched.
  if (!more || !*more) return more;
  key = scratch.key;
  value = scratch.value;
  return true;
}

Result<bool> KvIter::nth(std::size_t n, KvPair& out) {
  auto left = skip(n);
  if (!left) return fail(std::move(left.error()));
  // The end came before item n, so there is nothing to read.
  if (*left > 0) return false;
  return next(out);
}

Result<void> delete_keyspace_entries(KvWrite& view, std::string_view keyspace) {
  auto it = view.kv_iter(keyspace, Bound::unbounded(), Bound::unbounded());
  if (!it) return fail(std::move(it.error()));
  // Deleting while walking would change what the walk sees, so the keys come out first.
  std::vector<std::string> keys;
  KvPair item;
  for (;;) {
    auto more = (*it)->next(item);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    keys.push_back(std::move(item.key));
  }
  // The iterator is destroyed before the first delete, so no walk over the view is live while the
  // key space changes.
  it->reset();
  for (const std::string& key : keys) {
    if (auto r = view.kv_delete(keyspace, key); !r) return r;
  }
  return {};
}

}  // namespace vekdb::kv
