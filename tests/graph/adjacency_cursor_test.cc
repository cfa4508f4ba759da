// The adjacency cursor against the plain range reads it stands in for: on seeded random graphs
// (parallel edges, self-loops, types that sort by length, deleted edges left as tombstones, a hub
// with more keys than the cursor steps over, the greatest node id), on both store kinds, every walk
// of a random sequence of walks (mostly ascending, with repeats, gaps and steps back, typed and
// untyped, in both key spaces) must visit the keys the plain read visits; and a store that fails
// outside a walk's range must not fail the walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "graph/adjacency_cursor.h"
#include "graph/adjacency_key.h"
#include "graph/adjacency_scan.h"
#include "graph/graph_keys.h"
#include "graph_test_support.h"

namespace vekdb::graph::testing {
namespace {

struct Visited {
  std::vector<std::string> keys;  // "node type other edge", in visit order
  std::string error;
  friend bool operator==(const Visited&, const Visited&) = default;
};

struct Collect {
  Visited& out;
  void operator()(const AdjacencyKeyView& key) {
    out.keys.push_back(std::to_string(key.node) + " " + std::string(key.edge_type) + " " +
                       std::to_string(key.other) + " " + std::to_string(key.edge_id));
  }
};

// One walk: untyped when `type` is empty.
struct Ask {
  std::string_view space;
  std::uint64_t node;
  std::optional<std::string> type;
};

Visited plain_walk(const kv::KvRead& view, const Ask& ask) {
  Visited v;
  Collect collect{v};
  auto r = ask.type ? walk_adjacency_of_type(view, ask.space, ask.node, *ask.type, collect)
                    : walk_adjacency(view, ask.space, ask.node, collect);
  if (!r) v.error = r.error().message;
  return v;
}

Visited cursor_walk(AdjacencyCursor& cursor, const kv::KvRead& view, const Ask& ask) {
  Visited v;
  Collect collect{v};
  auto r = ask.type ? cursor.walk_node_of_type(view, ask.space, ask.node, *ask.type, collect)
                    : cursor.walk_node(view, ask.space, ask.node, collect);
  if (!r) v.error = r.error().message;
  return v;
}

// A view whose iterators fail where they would hand out a key of node `poisoned`: damage that
// only a read reaching that node's keys meets.
class DamagedRead final : public kv::KvRead {
 public:
  DamagedRead(const kv::KvRead& inner, std::uint64_t poisoned)
      : inner_(inner), poisoned_(be64(poisoned)) {}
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
    auto it = inner_.kv_iter(ks, lo, hi);
    if (!it) return it;
    return std::unique_ptr<kv::KvIter>(std::make_unique<Iter>(std::move(*it), poisoned_));
  }
  std::uint64_t kv_commit_number() const override { return inner_.kv_commit_number(); }

 private:
  class Iter final : public kv::KvIter {
   public:
    Iter(std::unique_ptr<kv::KvIter> inner, std::string_view poisoned)
        : inner_(std::move(inner)), poisoned_(poisoned) {}
    Result<bool> next(kv::KvPair& out) override {
      auto r = inner_->next(out);
      if (r && *r && out.key.starts_with(poisoned_)) {
        return value::fail(CoreError::corruption("damaged block"));
      }
      return r;
    }

   private:
    std::unique_ptr<kv::KvIter> inner_;
    std::string_view poisoned_;
  };

  const kv::KvRead& inner_;
  std::string poisoned_;
};

class AdjacencyCursorTest : public GraphTest {
 protected:
  std::mt19937_64 rnd_;
  std::uint64_t pick(std::uint64_t n) { return rnd_() % n; }

  // Nodes 1..n with edges of types "", "a", "b" and "aa" between random nodes, a hub (node 2) with
  // 100 edges of type "a", some edges deleted again, and keys put by hand for the greatest id.
  std::uint64_t random_graph() {
    const std::uint64_t n = 2 + pick(40);
    for (std::uint64_t i = 0; i < n; ++i) node("N");
    const char* types[] = {"", "a", "b", "aa"};
    std::vector<std::uint64_t> edges;
    for (std::uint64_t i = 0, m = pick(4 * n); i < m; ++i) {
      edges.push_back(edge(1 + pick(n), types[pick(4)], 1 + pick(n)));
    }
    for (int i = 0; i < 100; ++i) edges.push_back(edge(2, "a", 1 + pick(n)));
    for (std::uint64_t e : edges) {
      if (pick(5) == 0) {
        write([&](kv::KvWrite& w) { return delete_edge(w, e); }).value();
      }
    }
    write([&](kv::KvWrite& w) -> Result<void> {
      for (std::uint64_t other : {std::uint64_t{1}, kMaxId}) {
        if (auto r = w.kv_put(kAdjOutKeyspace, encode_adjacency_key(kMaxId, "a", other, 9), "");
            !r) {
          return r;
        }
      }
      return {};
    }).value();
    return n;
  }

  // Mostly ascending, by 0 to 5 nodes; at times back, or to the greatest id.
  std::vector<Ask> random_asks(std::uint64_t n) {
    const char* types[] = {"", "a", "b", "aa", "c"};
    std::vector<Ask> asks;
    std::uint64_t at = 1;
    for (int i = 0; i < 200; ++i) {
      const std::uint64_t r = pick(20);
      if (r == 0) {
        at = 1 + pick(n + 2);
      } else if (r == 1) {
        at = kMaxId;
      } else if (at == kMaxId) {
        at = 1;
      } else {
        at += pick(6);
      }
      Ask ask{pick(8) == 0 ? kAdjInKeyspace : kAdjOutKeyspace, at, std::nullopt};
      if (pick(3) != 0) ask.type = types[pick(5)];
      asks.push_back(ask);
    }
    return asks;
  }
};

TEST_P(AdjacencyCursorTest, WalksVisitWhatPlainReadsVisit) {
  for (int seed = 0; seed < 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    store_ = GetParam().make();
    rnd_.seed(static_cast<std::uint64_t>(seed));
    const std::uint64_t n = random_graph();
    auto snap = snapshot();
    AdjacencyCursor cursor;
    std::size_t keys_seen = 0;
    for (const Ask& ask : random_asks(n)) {
      const Visited expected = plain_walk(*snap, ask);
      ASSERT_EQ(cursor_walk(cursor, *snap, ask), expected)
          << ask.space << " " << ask.node << " " << ask.type.value_or("(any)");
      keys_seen += expected.keys.size();
    }
    EXPECT_GT(keys_seen, 0u);
  }
}

// Damage at one node fails the walks that reach its keys and no other, whatever the cursor
// stepped over before.
TEST_P(AdjacencyCursorTest, DamageOutsideAWalksRangeDoesNotFailIt) {
  for (int seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    store_ = GetParam().make();
    rnd_.seed(static_cast<std::uint64_t>(seed) + 100);
    const std::uint64_t n = random_graph();
    auto snap = snapshot();
    for (std::uint64_t poisoned : {std::uint64_t{2}, 1 + pick(n)}) {
      const DamagedRead damaged(*snap, poisoned);
      AdjacencyCursor cursor;
      bool failed_any = false;
      // Past the hub, at it, and past it again, then at random.
      std::vector<Ask> asks = {{kAdjOutKeyspace, 1, std::nullopt},
                               {kAdjOutKeyspace, 3, std::nullopt},
                               {kAdjOutKeyspace, 2, "a"},
                               {kAdjOutKeyspace, 3, "a"}};
      for (const Ask& ask : random_asks(n)) asks.push_back(ask);
      for (const Ask& ask : asks) {
        const Visited expected = plain_walk(damaged, ask);
        failed_any |= !expected.error.empty();
        ASSERT_EQ(cursor_walk(cursor, damaged, ask), expected)
            << poisoned << ": " << ask.space << " " << ask.node << " "
            << ask.type.value_or("(any)");
      }
      if (poisoned == 2) {
        EXPECT_TRUE(failed_any);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, AdjacencyCursorTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::graph::testing
