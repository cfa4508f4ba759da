// Helpers shared by the on-disk store tests: opening over any file system, committing a list of
// writes, and reading a store's whole contents back as one ordered map to compare with a model.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_store.h"
#include "lsm/lsm_store.h"
#include "lsm_test_util.h"
#include "os/file_system.h"

namespace vekdb::lsm::testing {

// (key space, key) -> value: the whole contents of a store, or what it should hold.
using Contents = std::map<std::pair<std::string, std::string>, std::string>;

// One write of a commit: a put, or a delete when the value is absent.
struct Write {
  std::string space;
  std::string key;
  std::optional<std::string> value;
};

inline LsmOptions options_with(std::uint64_t flush_bytes, std::size_t trigger,
                               std::size_t block_size = 4096, bool compression = true) {
  LsmOptions o;
  o.memtable_flush_bytes = flush_bytes;
  o.compaction_trigger_files = trigger;
  o.block_size_bytes = block_size;
  o.compression = compression;
  return o;
}

inline std::shared_ptr<LsmStore> open_ok(os::FileSystem& fs, const std::string& path,
                                         const LsmOptions& options = {}) {
  auto store = open_lsm_store(fs, path, options);
  if (!store) ADD_FAILURE() << "open failed: " << value::fmt_core_error(store.error());
  return store ? std::move(*store) : nullptr;
}

// Commits `writes` as one transaction; returns the commit's result.
inline Result<void> commit(kv::KvStore& store, const std::vector<Write>& writes) {
  auto txn = store.kv_begin_write();
  if (!txn) return value::fail(txn.error());
  for (const Write& w : writes) {
    auto r = w.value ? (*txn)->kv_put(w.space, w.key, *w.value) : (*txn)->kv_delete(w.space, w.key);
    if (!r) return r;
  }
  return (*txn)->kv_commit();
}

inline void apply(Contents& model, const std::vector<Write>& writes) {
  for (const Write& w : writes) {
    if (w.value) {
      model[{w.space, w.key}] = *w.value;
    } else {
      model.erase({w.space, w.key});
    }
  }
}

// Everything the view holds in the given key spaces.
inline Contents contents_of(const kv::KvRead& view, const std::vector<std::string>& spaces) {
  Contents out;
  for (const std::string& space : spaces) {
    auto pairs = view.kv_scan(space, kv::Bound::unbounded(), kv::Bound::unbounded());
    if (!pairs) {
      ADD_FAILURE() << "scan failed: " << value::fmt_core_error(pairs.error());
      continue;
    }
    for (kv::KvPair& p : *pairs) out[{space, std::move(p.key)}] = std::move(p.value);
  }
  return out;
}

inline Contents contents_of(kv::KvStore& store, const std::vector<std::string>& spaces) {
  auto snap = store.kv_begin_read();
  return contents_of(**snap, spaces);
}

}  // namespace vekdb::lsm::testing
