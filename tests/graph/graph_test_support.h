// Shared fixture of the graph tests: every suite deriving from GraphTest runs on the in-memory and
// the on-disk store; a dump of every graph key space proves what a write changed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/graph_keys.h"
#include "graph/graph_write.h"
#include "kv/kv_store.h"
#include "kv/view_probes.h"
#include "lsm/store_fixture.h"
#include "value/core_error.h"
#include "value/value_test_util.h"

namespace vekdb::graph::testing {

using namespace vekdb::value::testing;
using kv::testing::CountingRead;
using kv::testing::CountingWrite;
using kv::testing::WriteOp;
using lsm::testing::Dump;
using lsm::testing::factory_name;
using lsm::testing::store_factories;
using lsm::testing::StoreFactory;
using value::CoreError;

// The largest node or edge id: the edge of every id range and key encoding.
inline constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

inline std::string be64(std::uint64_t v) {
  std::string out;
  append_be64(out, v);
  return out;
}

inline std::string be16(std::uint16_t v) {
  std::string out;
  append_be16(out, v);
  return out;
}

inline WriteOp put_op(std::string_view keyspace, std::string key) {
  return {WriteOp::Kind::Put, std::string(keyspace), std::move(key)};
}
inline WriteOp delete_op(std::string_view keyspace, std::string key) {
  return {WriteOp::Kind::Delete, std::string(keyspace), std::move(key)};
}

// The ops of `ops` that touch one of the key spaces.
inline std::vector<WriteOp> ops_in(const std::vector<WriteOp>& ops,
                                   std::initializer_list<std::string_view> keyspaces) {
  std::vector<WriteOp> out;
  for (const WriteOp& op : ops) {
    for (std::string_view ks : keyspaces) {
      if (op.keyspace == ks) out.push_back(op);
    }
  }
  return out;
}

class GraphTest : public lsm::testing::StoreFixture {
 protected:
  // Runs `f`, which must fail, in a transaction that is then dropped; checks that no graph key
  // space changed and returns the error.
  template <class F>
  CoreError failing_write(F&& f) {
    return failing_write_keeps(std::forward<F>(f), graph_keyspaces());
  }

  // Every graph key space, "meta" first.
  Dump dump() { return lsm::testing::dump_keyspaces(*snapshot(), graph_keyspaces()); }

  std::vector<std::string> keys(std::string_view keyspace) {
    Dump dumped = lsm::testing::dump_keyspaces(*snapshot(), {std::string(keyspace)});
    std::vector<std::string> out;
    for (kv::KvPair& p : dumped[0].second) out.push_back(std::move(p.key));
    return out;
  }

  std::uint64_t node(std::string_view label, PropMap props = {}) {
    return write([&](kv::KvWrite& w) { return create_node(w, label, props); }).value();
  }
  std::uint64_t edge(std::uint64_t from, std::string_view type, std::uint64_t to,
                     PropMap props = {}) {
    return write([&](kv::KvWrite& w) { return create_edge(w, from, type, to, props); }).value();
  }

 private:
  static std::vector<std::string> graph_keyspaces() {
    return {std::string(kMetaKeyspace),     std::string(kNodesKeyspace),
            std::string(kEdgesKeyspace),    std::string(kAdjOutKeyspace),
            std::string(kAdjInKeyspace),    std::string(kNodeLabelsKeyspace),
            std::string(kNodePropsKeyspace)};
  }
};

}  // namespace vekdb::graph::testing
