// Shared fixture of the relational tests: a store made by a swappable factory (every suite that
// derives from StoreTest runs once per store kind), write helpers that commit on success and drop
// the transaction on failure, a dump of everything a set of tables owns to prove that a failed
// write changed nothing, and short schema builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/keyspace.h"
#include "kv/kv_store.h"
#include "kv/mem_store.h"
#include "lsm/lsm_store.h"
#include "relational/catalog.h"
#include "relational/query_types.h"
#include "relational/schema.h"
#include "relational/table_lifecycle.h"
#include "value/core_error.h"
#include "value/sortable_key.h"
#include "value/value_compare.h"
#include "value/value_debug.h"
#include "value/value_test_util.h"

namespace vekdb::relational::testing {

using namespace vekdb::value::testing;
using value::CoreError;
using Kind = value::ValueKind;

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
    std::shared_ptr<lsm::LsmStore> store;
    ~Holder() {
      store.reset();
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  };
  std::string tmpl = (std::filesystem::temp_directory_path() / "vekdb-relational-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  auto holder = std::make_shared<Holder>();
  holder->dir = tmpl;
  lsm::LsmOptions options;
  options.memtable_flush_bytes = 2048;
  options.compaction_trigger_files = 3;
  options.block_size_bytes = 256;
  auto store = lsm::open_lsm_store((holder->dir / "db").string(), options);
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

inline ColumnSchema col(std::string name, Kind kind, bool nullable = true, bool unique = false,
                        std::optional<PropValue> def = std::nullopt) {
  return ColumnSchema{std::move(name), kind, nullable, unique, std::move(def)};
}

inline TableSchema schema(std::string name, std::vector<ColumnSchema> columns,
                          std::optional<std::string> pk = "id",
                          std::vector<std::string> indexed = {}, bool auto_inc = false) {
  return TableSchema{std::move(name), std::move(columns), std::move(pk), auto_inc,
                     std::move(indexed)};
}

inline TableHandle valid(TableSchema s) {
  auto handle = validate_table_schema(std::move(s));
  if (!handle) throw std::runtime_error(value::fmt_core_error(handle.error()));
  return std::move(*handle);
}

inline Filter cmp(std::string column, CompareOp op, PropValue v) {
  return Filter::Compare{std::move(column), std::move(v), op};
}
inline Filter in(std::string column, std::vector<PropValue> values) {
  return Filter::In{std::move(column), std::move(values)};
}

inline std::string debug_values(const std::vector<PropValue>& values) {
  std::string out;
  for (const PropValue& v : values) out += (out.empty() ? "" : " ") + value::debug_prop_value(v);
  return out;
}

// A write view that forwards to another and counts the writes it passes on, to prove that an
// operation wrote nothing (an overwrite with equal bytes would not show in a dump).
class CountingWrite final : public kv::KvWrite {
 public:
  explicit CountingWrite(kv::KvWrite& inner) : inner_(inner) {}

  Result<std::optional<std::string>> kv_get(std::string_view ks,
                                            std::string_view key) const override {
    return inner_.kv_get(ks, key);
  }
  Result<std::vector<kv::KvPair>> kv_scan(std::string_view ks, const kv::Bound& lo,
                                          const kv::Bound& hi) const override {
    return inner_.kv_scan(ks, lo, hi);
  }
  Result<std::unique_ptr<kv::KvIter>> kv_iter(std::string_view ks, const kv::Bound& lo,
                                              const kv::Bound& hi) const override {
    return inner_.kv_iter(ks, lo, hi);
  }
  Result<void> kv_put(std::string_view ks, std::string_view key, std::string_view v) override {
    ++writes;
    puts.emplace_back(std::string(ks), std::string(key));
    return inner_.kv_put(ks, key, v);
  }
  Result<void> kv_delete(std::string_view ks, std::string_view key) override {
    ++writes;
    return inner_.kv_delete(ks, key);
  }
  Result<void> kv_commit() override { return inner_.kv_commit(); }

  int writes = 0;
  std::vector<std::pair<std::string, std::string>> puts;

 private:
  kv::KvWrite& inner_;
};

// A read view that forwards to another and counts the items its iterators hand out, to prove
// that a streaming read stopped early.
class CountingRead final : public kv::KvRead {
 public:
  explicit CountingRead(const kv::KvRead& inner) : inner_(inner) {}

  Result<std::optional<std::string>> kv_get(std::string_view ks,
                                            std::string_view key) const override {
    ++gets;
    return inner_.kv_get(ks, key);
  }
  Result<std::vector<kv::KvPair>> kv_scan(std::string_view ks, const kv::Bound& lo,
                                          const kv::Bound& hi) const override {
    return inner_.kv_scan(ks, lo, hi);
  }
  Result<std::unique_ptr<kv::KvIter>> kv_iter(std::string_view ks, const kv::Bound& lo,
                                              const kv::Bound& hi) const override {
    auto it = inner_.kv_iter(ks, lo, hi);
    if (!it) return it;
    return std::unique_ptr<kv::KvIter>(std::make_unique<Iter>(std::move(*it), items));
  }

  mutable int items = 0;
  mutable int gets = 0;

 private:
  class Iter final : public kv::KvIter {
   public:
    Iter(std::unique_ptr<kv::KvIter> inner, int& items) : inner_(std::move(inner)), items_(items) {}
    Result<bool> next(kv::KvPair& out) override {
      auto r = inner_->next(out);
      if (r && *r) ++items_;
      return r;
    }

   private:
    std::unique_ptr<kv::KvIter> inner_;
    int& items_;
  };

  const kv::KvRead& inner_;
};

// Every key space a table owns, as (key space, pairs) in a fixed order.
using Dump = std::vector<std::pair<std::string, std::vector<kv::KvPair>>>;

class StoreTest : public ::testing::TestWithParam<StoreFactory> {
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
  // tables named by `watched` are exactly as before. Returns the error.
  template <class F>
  CoreError failing_write(F&& f, const std::vector<std::string>& watched) {
    Dump before = dump(watched);
    CoreError error;
    {
      auto txn = begin();
      auto result = f(*txn);
      EXPECT_FALSE(result.has_value()) << "the write was expected to fail";
      if (!result.has_value()) error = result.error();
    }
    EXPECT_EQ(dump(watched), before) << "a failed write changed the store";
    return error;
  }

  Dump dump(const std::vector<std::string>& tables) {
    auto snap = snapshot();
    Dump out;
    auto all = [&](std::string_view space) {
      auto pairs = snap->kv_scan(space, kv::Bound::unbounded(), kv::Bound::unbounded());
      if (!pairs) throw std::runtime_error("scan failed");
      out.emplace_back(std::string(space), std::move(*pairs));
    };
    all("meta");
    for (const std::string& table : tables) {
      all(table);
      auto loaded = load_table_def(*snap, table);
      if (loaded && *loaded) {
        for (const std::string& c : (*loaded)->def->indexed_columns) {
          all(kv::index_keyspace_name(table, c));
        }
      }
    }
    return out;
  }

  Result<bool> create(TableSchema s) {
    return write([&](kv::KvWrite& w) -> Result<bool> {
      auto h = validate_table_schema(std::move(s));
      if (!h) return value::fail(h.error());
      return create_table(w, *h);
    });
  }

  std::shared_ptr<kv::KvStore> store_;
};

}  // namespace vekdb::relational::testing
