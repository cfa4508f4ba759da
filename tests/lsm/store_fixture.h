// The two store kinds as test parameters, and the fixture of suites written once against the
// store views: each such suite runs once on the in-memory store and once on the on-disk store.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kv/kv_store.h"
#include "kv/mem_store.h"
#include "lsm/lsm_store.h"
#include "lsm/temp_dir.h"
#include "value/core_error.h"

namespace vekdb::lsm::testing {

struct StoreFactory {
  std::string name;
  std::function<std::shared_ptr<kv::KvStore>()> make;
};

inline void PrintTo(const StoreFactory& f, std::ostream* os) {
  *os << f.name;
}

// An on-disk store in a fresh folder that goes when the store does. Its memory table is tiny, so
// the tests' writes also run through flushes and compactions.
inline std::shared_ptr<kv::KvStore> new_temp_lsm_store() {
  struct Holder {
    std::filesystem::path dir;
    std::shared_ptr<LsmStore> store;
    ~Holder() {
      store.reset();
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  };
  auto holder = std::make_shared<Holder>();
  holder->dir = testing::make_temp_dir("vekdb-store");
  LsmOptions options;
  options.memtable_flush_bytes = 2048;
  options.compaction_trigger_files = 3;
  options.block_size_bytes = 256;
  auto store = open_lsm_store((holder->dir / "db").string(), options);
  if (!store) throw std::runtime_error(value::fmt_core_error(store.error()));
  holder->store = std::move(*store);
  return std::shared_ptr<kv::KvStore>(holder, holder->store.get());
}

inline std::vector<StoreFactory> store_factories() {
  return {{"Mem", [] { return std::shared_ptr<kv::KvStore>(kv::new_mem_store()); }},
          {"Lsm", new_temp_lsm_store}};
}

inline std::string factory_name(const ::testing::TestParamInfo<StoreFactory>& info) {
  return info.param.name;
}

// Every pair of the named key spaces, as (key space, pairs) in the order named.
using Dump = std::vector<std::pair<std::string, std::vector<kv::KvPair>>>;

inline Dump dump_keyspaces(const kv::KvRead& view, const std::vector<std::string>& keyspaces) {
  Dump out;
  for (const std::string& space : keyspaces) {
    auto pairs = view.kv_scan(space, kv::Bound::unbounded(), kv::Bound::unbounded());
    if (!pairs) throw std::runtime_error("scan failed");
    out.emplace_back(space, std::move(*pairs));
  }
  return out;
}

// A fresh store of the parameter's kind per test, with write helpers that commit on success and
// drop the transaction on failure.
class StoreFixture : public ::testing::TestWithParam<StoreFactory> {
 protected:
  void SetUp() override { store_ = GetParam().make(); }

  std::unique_ptr<kv::KvWrite> begin() {
    auto txn = store_->kv_begin_write();
    if (!txn) throw std::runtime_error("begin write failed");
    return std::move(*txn);
  }
  std::unique_ptr<kv::KvRead> snapshot() {
    auto snap = store_->kv_begin_read();
    if (!snap) throw std::runtime_error("begin read failed");
    return std::move(*snap);
  }

  // Runs `f` in a write transaction and commits when it succeeds; returns f's result.
  template <class F>
  auto write(F&& f) {
    auto txn = begin();
    auto result = f(*txn);
    if (result.has_value()) {
      if (!txn->kv_commit()) throw std::runtime_error("commit failed");
    }
    return result;
  }

  // Runs `f`, which must fail, in a write transaction that is then dropped, and checks that the
  // named key spaces are exactly as before. Returns the error.
  template <class F>
  value::CoreError failing_write_keeps(F&& f, const std::vector<std::string>& keyspaces) {
    const Dump before = dump_keyspaces(*snapshot(), keyspaces);
    value::CoreError error;
    {
      auto txn = begin();
      auto result = f(*txn);
      EXPECT_FALSE(result.has_value()) << "the write was expected to fail";
      if (!result.has_value()) error = result.error();
    }
    EXPECT_EQ(dump_keyspaces(*snapshot(), keyspaces), before) << "a failed write changed the store";
    return error;
  }

  std::shared_ptr<kv::KvStore> store_;
};

}  // namespace vekdb::lsm::testing
