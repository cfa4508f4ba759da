// Shared fixture of the relational tests: a store made by a swappable factory (every suite that
// derives from StoreTest runs once per store kind), write helpers that commit on success and drop
// the transaction on failure, a dump of everything a set of tables owns to prove that a failed
// write changed nothing, and short schema builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kv/keyspace.h"
#include "kv/kv_store.h"
#include "kv/view_probes.h"
#include "lsm/store_fixture.h"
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

using kv::testing::CountingRead;
using kv::testing::CountingWrite;
using lsm::testing::factory_name;
using lsm::testing::store_factories;
using lsm::testing::StoreFactory;

inline constexpr std::int64_t kIntMax = std::numeric_limits<std::int64_t>::max();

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

class StoreTest : public lsm::testing::StoreFixture {
 protected:
  // Runs `f`, which must fail, in a write transaction that is then dropped, and checks that the
  // tables named by `watched` are exactly as before. Returns the error.
  template <class F>
  CoreError failing_write(F&& f, const std::vector<std::string>& watched) {
    return failing_write_keeps(std::forward<F>(f), owned_keyspaces(watched));
  }

  // "meta" and every key space the tables own, in a fixed order.
  std::vector<std::string> owned_keyspaces(const std::vector<std::string>& tables) {
    auto snap = snapshot();
    std::vector<std::string> out = {"meta"};
    for (const std::string& table : tables) {
      out.push_back(table);
      auto loaded = load_table_def(*snap, table);
      if (loaded && *loaded) {
        for (const std::string& c : (*loaded)->def->indexed_columns) {
          out.emplace_back(kv::index_keyspace_name(table, c));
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
};

}  // namespace vekdb::relational::testing
