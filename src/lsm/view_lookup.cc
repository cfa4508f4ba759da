#include "lsm/view_lookup.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "lsm/bloom.h"
#include "lsm/sstable.h"
#include "lsm/storage_key.h"

namespace vekdb::lsm {

using value::fail;

namespace {

std::optional<std::string> answer(const MemValue& v) {
  if (!v) return std::nullopt;
  return std::string(v.view());
}

// The version of `key` in the memory tables, or null when none of them knows it.
const MemValue* find_in_memory(const LsmReadView& view, const MemMap* write_set,
                               std::string_view key) {
  if (write_set) {
    if (const MemValue* v = write_set->find(key)) return v;
  }
  if (const MemValue* v = view.active.map.find(key)) return v;
  for (auto it = view.frozen.rbegin(); it != view.frozen.rend(); ++it) {
    if (const MemValue* v = (*it)->table.map.find(key)) return v;
  }
  return nullptr;
}

}  // namespace

Result<std::optional<std::string>> view_lookup(const LsmReadView& view, const MemMap* write_set,
                                               std::string_view key) {
  if (const MemValue* v = find_in_memory(view, write_set, key)) return answer(*v);
  std::optional<BloomHashes> hashes;  // the key is hashed once for all the segments
  for (auto it = view.segments.rbegin(); it != view.segments.rend(); ++it) {
    auto got = sstable_get(**it, key, hashes);
    if (!got) return fail(std::move(got.error()));
    switch (got->kind) {
      case GetKind::kAbsent:
        continue;
      case GetKind::kTombstone:
        return std::nullopt;
      case GetKind::kValue:
        return std::move(got->value);
    }
  }
  return std::nullopt;
}

Result<void> view_visit_each(const LsmReadView& view, const MemMap* write_set,
                             std::string_view keyspace, std::span<const std::string_view> keys,
                             kv::ValueVisitor& visit) {
  const std::size_t n = keys.size();
  std::vector<std::optional<std::string_view>> answers(n);
  std::vector<std::optional<CoreError>> errors(n);
  std::vector<std::string> storage_keys;
  storage_keys.reserve(n);
  std::vector<KeyLookup> open;  // the keys no memory table knows (tagged by their place in keys)
  open.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    storage_keys.push_back(encode_storage_key(keyspace, keys[i]));
    if (const MemValue* v = find_in_memory(view, write_set, storage_keys[i])) {
      if (*v) answers[i] = v->view();
    } else {
      KeyLookup q;
      q.key = storage_keys[i];
      q.tag = i;
      open.push_back(q);
    }
  }
  // The blocks the answers found in segments lie in, held until every answer is handed over.
  std::vector<std::shared_ptr<const void>> blocks;
  if (!open.empty() && !view.segments.empty()) {
    // In key order, so that keys that share a block read it once.
    std::stable_sort(open.begin(), open.end(),
                     [](const KeyLookup& a, const KeyLookup& b) { return a.key < b.key; });
    for (KeyLookup& q : open) q.hashes = bloom_hashes(q.key);
    std::vector<std::pair<std::size_t, CoreError>> failed;
    for (auto seg = view.segments.rbegin(); seg != view.segments.rend() && !open.empty(); ++seg) {
      SstableLookup lookup(**seg);
      failed.clear();
      lookup.get_views(open, blocks, failed);
      for (auto& [k, error] : failed) {
        open[k].kind = GetKind::kTombstone;  // answered: leaves open below
        errors[open[k].tag] = std::move(error);
      }
      // The keys this segment answers leave `open`; the others stay, in order.
      std::size_t kept = 0;
      for (KeyLookup& q : open) {
        if (q.kind == GetKind::kAbsent) {
          open[kept++] = q;
        } else if (q.kind == GetKind::kValue) {
          answers[q.tag] = q.value;
        }
      }
      open.resize(kept);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (errors[i]) return fail(std::move(*errors[i]));
    visit.value(i, answers[i]);
  }
  return {};
}

Result<void> view_lookup_each(const LsmReadView& view, const MemMap* write_set,
                              std::string_view keyspace, std::span<const std::string_view> keys,
                              std::vector<std::optional<std::string>>& out) {
  out.clear();
  out.reserve(keys.size());
  struct Copies final : kv::ValueVisitor {
    explicit Copies(std::vector<std::optional<std::string>>& o) : out(o) {}
    void value(std::size_t, std::optional<std::string_view> stored) override {
      out.push_back(stored ? std::optional<std::string>(*stored) : std::nullopt);
    }
    std::vector<std::optional<std::string>>& out;
  } copies(out);
  return view_visit_each(view, write_set, keyspace, keys, copies);
}

}  // namespace vekdb::lsm
