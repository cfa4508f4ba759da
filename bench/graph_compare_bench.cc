// The graph methods beside SQLite and a hand-written in-memory graph, on the same workloads, in one
// run: this engine through the exported functions of libvekdb_ffi.so (arguments encoded and
// results decoded in the interface byte format, as an application does); SQLite through its C API
// in two styles, (a) one recursive CTE per question and (b) the same breadth-first search or
// Dijkstra written in C++ issuing one prepared SELECT per expanded node; and a compressed sparse
// row (CSR) graph in plain arrays, the floor that no storage can beat. Both engines run in memory
// and on disk (SQLite in WAL mode with synchronous=FULL, so that both sync every commit).
//
// The graph (fixed seed): 50,000 nodes (Person, every tenth an Org, and nodes 40,001 to 50,000
// Folders that form a 10-ary containment tree rooted at 40,001) with properties name and age,
// and 500,000 edges: the tree's 9,999 of type contains, and the rest of types knows and likes
// (about nine random out-edges per node, and nodes 1 to 5 hubs with 10,000 out-edges each), each
// edge with a Float weight w in [1, 11). SQLite holds it in nodes(id, label, props as JSON text)
// and edges(id, src, dst, type, weight) with indexes (src, type, dst) and (dst, type, src).
//
// Workloads, every walk over outgoing edges of every type:
//   load       the nodes, then the edges, in batches of 10,000 (create_*_bulk / one transaction);
//   neighbors  of 100,000 random nodes;
//   traverse   to depth 3 from 200 random starts (the set of nodes reached and their depths);
//   shortest   path for 100 random reachable pairs; the CTE is bounded by the pair's distance,
//              the most favourable bound it could be given, and answers the length alone;
//   weighted   path (Dijkstra over w) for 50 random reachable pairs;
//   top hubs   k = 10 by out-degree;
//   find_nodes Person nodes of one age, without and then with an index (SQLite: an expression
//              index on the JSON age);
//   cascade    delete of the 10,000-node tree (run last, once).
// Every answer of every contender is checked against the CSR graph's before the timed pass (the
// cascade, which can run once only, on its timed run). Each figure is printed with its mean, p50
// and p99 per operation, and the ratio of each contender's time to this engine's.
//
// Usage: graph_compare_bench [directory [memory|disk]]   (default: a fresh folder under the system
// temp folder, and both settings)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <queue>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compare_util.h"
#include "vekdb.h"
#include "vekdb_client.h"
#include "vekdb_wire.h"

namespace {

using namespace vekdb::bench;

// Node ids run from 1 to kNodes, so arrays indexed by id are sized kNodes + 1 (kNodes + 2 for the
// CSR offsets) and slot 0 goes unused.
constexpr std::uint64_t kNodes = 50'000;
// This total includes the tree's 9,999 contains edges: make_edges fills other edges up to 490,001,
// so adding the tree brings the count to exactly 500,000.
constexpr std::uint64_t kEdges = 500'000;
constexpr std::uint64_t kHubs = 5;
// Each of nodes 1 to kHubs gets this many out-edges before the random ones, so its out-degree is
// at least 10,000 and it leads the top-hubs ranking.
constexpr std::uint64_t kHubEdges = 10'000;
// Nodes from here to kNodes are Folders. With a fan-out of 10, the root's children are 40,002 to
// 40,011, and node 40,002's children are 40,012 to 40,021.
constexpr std::uint64_t kTreeRoot = 40'001;
constexpr std::uint64_t kTreeFanOut = 10;
// The load uses this size on both sides: 50,000 nodes make 5 batches, and each batch is one bulk
// call to this engine and one transaction in SQLite.
constexpr std::size_t kBatch = 10'000;
constexpr int kNeighborQueries = 100'000;
constexpr int kTraverseStarts = 200;
// Every traverse contender walks to this depth and the checker expects it. Nodes at this depth are
// reported but not expanded.
constexpr std::uint32_t kDepth = 3;
constexpr int kShortestPairs = 100;
constexpr int kWeightedPairs = 50;
constexpr int kHubRuns = 5;
constexpr std::uint32_t kTopK = 10;
// There are few lookups before the age index exists, because each one scans; the indexed lookups
// are ten times as many.
constexpr int kScanLookups = 20;
constexpr int kIndexLookups = 200;

// Indexed by Edge::type: 0 is knows, 1 is likes, 2 is contains. The name is what both engines
// store.
const char* const kTypes[] = {"knows", "likes", "contains"};
// This must equal the position of "contains" in kTypes, because the CSR cascade compares stored
// type codes while the engines compare the name.
constexpr std::uint8_t kContains = 2;

// ---- The graph ----

struct Node {
  // This equals the id every contender assigns; this engine's bulk create is checked to hand out
  // 1, 2, ... in load order.
  std::uint64_t id;
  const char* label;
  // Set to mix(id) % 100, so it lies in 0 to 99 and depends on the id alone. That lets
  // people_of_age recompute the expected answer without any store.
  std::int64_t age;
};
struct Edge {
  // The id stays 0 until make_edges numbers the shuffled list. After that, id = index + 1, which
  // Csr::edge relies on.
  std::uint64_t id, src, dst;
  std::uint8_t type;
  double weight;
};

Node node(std::uint64_t id) {
  // Folder wins over Org: node 40,010 is a Folder although it is a multiple of ten, while node
  // 40,000 is an Org.
  const char* label = id >= kTreeRoot ? "Folder" : id % 10 == 0 ? "Org" : "Person";
  return Node{id, label, static_cast<std::int64_t>(mix(id) % 100)};
}

// Names hold only 'n' and digits, so they need no escaping when Sqlite::load_nodes writes them
// into JSON text by hand.
std::string name(std::uint64_t id) {
  std::string out = "n";
  out += std::to_string(id);
  return out;
}

// Seed 42 fixes the graph, so the same edges reach every contender in every run.
std::vector<Edge> make_edges() {
  std::mt19937_64 rng(42);
  std::vector<Edge> edges;
  auto add = [&](std::uint64_t src, std::uint64_t dst, std::uint8_t type) {
    // A weight is 1 plus a multiple of 0.01, at most 10.99. Every step therefore costs at least 1,
    // which the Dijkstra searches below rely on when they treat a popped node as final.
    edges.push_back(Edge{0, src, dst, type, 1.0 + static_cast<double>(rng() % 1000) / 100.0});
  };
  for (std::uint64_t hub = 1; hub <= kHubs; ++hub) {
    // The third argument is true for about one draw in four and becomes type 1 (likes); otherwise
    // the type is 0 (knows). Edges made here and in the loop below never get kContains.
    for (std::uint64_t i = 0; i < kHubEdges; ++i) add(hub, rng() % kNodes + 1, rng() % 4 == 0);
  }
  // The tree's edges are part of the total.
  while (edges.size() < kEdges - (kNodes - kTreeRoot))
    add(rng() % kNodes + 1, rng() % kNodes + 1, rng() % 4 == 0);
  // Each tree node after the root gets one contains edge from kTreeRoot + (id - kTreeRoot - 1) /
  // 10. For id 40,015 that is 40,001 + 13 / 10 = 40,002.
  for (std::uint64_t id = kTreeRoot + 1; id <= kNodes; ++id) {
    add(kTreeRoot + (id - kTreeRoot - 1) / kTreeFanOut, id, kContains);
  }
  // The shuffle mixes the hub and tree edges in among the others before ids are given.
  std::shuffle(edges.begin(), edges.end(), rng);
  // Ids are given in shuffled order, and the edges are loaded into every contender in this same
  // order.
  for (std::size_t i = 0; i < edges.size(); ++i) edges[i].id = i + 1;
  return edges;
}

// ---- Answers, as every contender gives them ----

using Ids = std::vector<std::uint64_t>;
using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A node reached by a traversal, with the depth at which it was first found. When the contender
// reports them, it also carries the edge and node it came through.
struct Hit {
  std::uint64_t node;
  std::uint32_t depth;
  std::uint64_t via = 0;  // 0: not reported (the start, or a contender that cannot say)
  std::uint64_t parent = 0;
};
using Hits = std::vector<Hit>;

// An answer with found false and everything else zero stands for an unreachable pair; the
// default-constructed value serves as that answer.
struct PathAnswer {
  bool found = false;
  std::size_t length = 0;  // edges
  Ids nodes;               // empty when the contender gives the length alone
  Ids edges;
  // Only the weighted searches set this. Shortest-path answers leave it at 0, which Checker::path
  // reads as no cost to compare.
  double cost = 0;
};

// The path from `start` to `target` read backwards from the target: link(n) gives the node before
// n and the edge between them.
template <class Link>
PathAnswer path_back(std::uint64_t start, std::uint64_t target, Link link) {
  // link(n) must be defined for every node on the path except start. The walk ends on reaching
  // start, so start == target yields one node and no edges.
  PathAnswer p;
  p.found = true;
  for (std::uint64_t n = target; n != start;) {
    const auto [before, edge] = link(n);
    p.nodes.push_back(n);
    p.edges.push_back(edge);
    n = before;
  }
  p.nodes.push_back(start);
  // Both lists were built target first. Reversing them gives nodes[i] -> nodes[i + 1] through
  // edges[i], the order Checker::path checks.
  std::reverse(p.nodes.begin(), p.nodes.end());
  std::reverse(p.edges.begin(), p.edges.end());
  p.length = p.edges.size();
  return p;
}

// (node, degree) pairs in the order top_hubs gives them: ascending by degree, then by id.
Pairs ascending_by_degree(Pairs hubs) {
  // Degree (second) is compared before node (first), so two nodes of degree 12 come out in id
  // order.
  std::sort(hubs.begin(), hubs.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  return hubs;
}

// ---- The floor: the graph in CSR arrays ----

class Csr {
 public:
  // The Csr keeps a reference to the edge list, not a copy, so the list must outlive it; edge()
  // and path_to read from it.
  explicit Csr(const std::vector<Edge>& edges) : edges_(edges) {
    // Counts go in at slot id + 1 so that, after the prefix sums below, node n's entries occupy
    // [out_begin_[n], out_begin_[n + 1]). With 3 edges from node 1 and 2 from node 2, out_begin_
    // starts 0, 0, 3, 5.
    out_begin_.assign(kNodes + 2, 0);
    in_begin_.assign(kNodes + 2, 0);
    for (const Edge& e : edges) {
      ++out_begin_[e.src + 1];
      ++in_begin_[e.dst + 1];
    }
    for (std::size_t i = 1; i < out_begin_.size(); ++i) {
      out_begin_[i] += out_begin_[i - 1];
      in_begin_[i] += in_begin_[i - 1];
    }
    out_dst_.resize(edges.size());
    out_id_.resize(edges.size());
    out_w_.resize(edges.size());
    out_type_.resize(edges.size());
    in_edge_.resize(edges.size());
    // These are write cursors, one per node, each starting at the node's first slot. Dropping the
    // last offset leaves one cursor per index 0 to kNodes.
    std::vector<std::uint32_t> out_at(out_begin_.begin(), out_begin_.end() - 1);
    std::vector<std::uint32_t> in_at(in_begin_.begin(), in_begin_.end() - 1);
    // Edges are placed in list order, which is id order, so each node's out-edges sit in ascending
    // edge id.
    for (std::uint32_t i = 0; i < edges.size(); ++i) {
      const Edge& e = edges[i];
      const std::uint32_t at = out_at[e.src]++;
      out_dst_[at] = static_cast<std::uint32_t>(e.dst);
      out_id_[at] = static_cast<std::uint32_t>(e.id);
      out_w_[at] = e.weight;
      out_type_[at] = e.type;
      // The in-list stores the edge's index into edges, not its id; cascade uses it directly as an
      // index into edge_alive_.
      in_edge_[in_at[e.dst]++] = i;
    }
    node_alive_.assign(kNodes + 1, 1);
    edge_alive_.assign(edges.size(), 1);
  }

  const Edge& edge(std::uint64_t id) const { return edges_[id - 1]; }

  // Returns (destination, edge id) pairs, the shape every contender's neighbors gives. The order
  // is the CSR's own, and Checker sorts before comparing.
  Pairs neighbors(std::uint64_t node) const {
    Pairs out;
    for (std::uint32_t i = out_begin_[node]; i < out_begin_[node + 1]; ++i) {
      out.emplace_back(out_dst_[i], out_id_[i]);
    }
    return out;
  }

  // A breadth-first search that uses the hit list as its own queue. A node's depth is set when it
  // is first found, which is its least depth, and that first discovery's edge and parent are
  // recorded.
  Hits traverse(std::uint64_t start, std::uint32_t max_depth) const {
    // -1 marks unseen. The vector is built fresh on each call, so calls do not affect each other.
    std::vector<std::int32_t> depth(kNodes + 1, -1);
    Hits hits{{start, 0}};
    depth[start] = 0;
    for (std::size_t at = 0; at < hits.size(); ++at) {
      const Hit h = hits[at];
      // Nodes at max_depth stay in the answer but are not expanded, so with max_depth 3 the answer
      // holds depths 0 to 3.
      if (h.depth >= max_depth) continue;
      for (std::uint32_t i = out_begin_[h.node]; i < out_begin_[h.node + 1]; ++i) {
        const std::uint32_t next = out_dst_[i];
        if (depth[next] >= 0) continue;
        depth[next] = static_cast<std::int32_t>(h.depth + 1);
        hits.push_back(Hit{next, h.depth + 1, out_id_[i], h.node});
      }
    }
    return hits;
  }

  PathAnswer shortest(std::uint64_t start, std::uint64_t target) const {
    // Storing slot + 1 keeps 0 free to mean not reached; path_to subtracts the 1 again.
    std::vector<std::uint32_t> via(kNodes + 1, 0);  // edge index + 1 into the CSR arrays
    std::vector<std::uint32_t> queue{static_cast<std::uint32_t>(start)};
    std::vector<std::uint8_t> seen(kNodes + 1, 0);
    seen[start] = 1;
    // The loop is skipped when start == target; the check after it returns the one-node path for
    // that case.
    for (std::size_t at = 0; at < queue.size() && start != target; ++at) {
      const std::uint32_t n = queue[at];
      for (std::uint32_t i = out_begin_[n]; i < out_begin_[n + 1]; ++i) {
        const std::uint32_t next = out_dst_[i];
        if (seen[next]) continue;
        seen[next] = 1;
        via[next] = i + 1;
        // In an unweighted search the target's discovery depth is already its distance, so
        // returning on discovery rather than on dequeue is enough.
        if (next == target) return path_to(start, target, via);
        queue.push_back(next);
      }
    }
    if (start == target) return path_to(start, target, via);
    return {};
  }

  // Dijkstra with a lazy heap: a node may be queued several times, and an entry whose distance
  // exceeds the node's best is stale and skipped.
  PathAnswer weighted(std::uint64_t start, std::uint64_t target) const {
    std::vector<double> dist(kNodes + 1, INFINITY);
    std::vector<std::uint32_t> via(kNodes + 1, 0);
    using Entry = std::pair<double, std::uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    dist[start] = 0;
    queue.emplace(0.0, static_cast<std::uint32_t>(start));
    while (!queue.empty()) {
      const auto [d, n] = queue.top();
      queue.pop();
      if (d > dist[n]) continue;
      // The target is finished when popped, not when first relaxed, because a cheaper route may
      // still be waiting in the queue.
      if (n == target) {
        PathAnswer p = path_to(start, target, via);
        p.cost = d;
        return p;
      }
      for (std::uint32_t i = out_begin_[n]; i < out_begin_[n + 1]; ++i) {
        const double nd = d + out_w_[i];
        // Only a strictly cheaper route replaces via, so among routes of equal cost the first one
        // found is kept.
        if (nd < dist[out_dst_[i]]) {
          dist[out_dst_[i]] = nd;
          via[out_dst_[i]] = i + 1;
          queue.emplace(nd, out_dst_[i]);
        }
      }
    }
    return {};
  }

  // The k largest out-degrees, ties to the smaller id, ascending by (degree, id).
  Pairs top_hubs(std::uint32_t k) const {
    // Builds (degree, node) pairs for nodes 1 to kNodes, nodes without out-edges included.
    Pairs all;
    for (std::uint64_t n = 1; n <= kNodes; ++n)
      all.emplace_back(out_begin_[n + 1] - out_begin_[n], n);
    // Highest degree first with ties to the smaller id, so the cut at k is deterministic. The kept
    // pairs are then turned around into ascending order.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    all.resize(std::min<std::size_t>(k, all.size()));
    Pairs out;
    for (const auto& [degree, n] : all) out.emplace_back(n, degree);
    return ascending_by_degree(std::move(out));
  }

  // The tree under `root` (breadth-first over contains edges), then every node of it and every
  // edge at one of them marked dead.
  Ids cascade(std::uint64_t root) {
    // The root goes first and the list doubles as the breadth-first queue, so the answer lists the
    // root and then the tree level by level.
    Ids doomed{root};
    for (std::size_t at = 0; at < doomed.size(); ++at) {
      const std::uint64_t n = doomed[at];
      for (std::uint32_t i = out_begin_[n]; i < out_begin_[n + 1]; ++i) {
        // Only contains edges lead further. Only tree edges carry that type and each tree node has
        // one parent, so no node enters twice.
        if (out_type_[i] == kContains) doomed.push_back(out_dst_[i]);
      }
    }
    // Edges in both directions at each doomed node are marked, including knows and likes edges
    // that join the tree from outside.
    for (std::uint64_t n : doomed) {
      node_alive_[n] = 0;
      for (std::uint32_t i = out_begin_[n]; i < out_begin_[n + 1]; ++i)
        edge_alive_[out_id_[i] - 1] = 0;
      for (std::uint32_t i = in_begin_[n]; i < in_begin_[n + 1]; ++i) edge_alive_[in_edge_[i]] = 0;
    }
    return doomed;
  }

 private:
  // Rebuilds the path from via: via[n] - 1 is the CSR slot of the edge into n, its id gives the
  // edge, and that edge's src is the node before n.
  PathAnswer path_to(std::uint64_t start, std::uint64_t target,
                     const std::vector<std::uint32_t>& via) const {
    return path_back(start, target, [&](std::uint64_t n) {
      const std::uint32_t id = out_id_[via[n] - 1];
      return std::pair(edge(id).src, std::uint64_t{id});
    });
  }

  const std::vector<Edge>& edges_;
  // The out_ arrays run in parallel, indexed by CSR slot. out_begin_ and in_begin_ hold kNodes + 2
  // offsets, and in_edge_ holds edge indexes grouped by destination.
  std::vector<std::uint32_t> out_begin_, out_dst_, out_id_, in_begin_, in_edge_;
  std::vector<double> out_w_;
  std::vector<std::uint8_t> out_type_;
  // One byte per node (indexed by id) and one per edge (indexed by id - 1). All are set to 1 at
  // build time and cleared by cascade.
  std::vector<std::uint8_t> node_alive_, edge_alive_;
};

// ---- This engine, through its exported functions ----

class Vekdb : private VekdbClient {
 public:
  // An empty path: in memory.
  explicit Vekdb(const std::string& path) : VekdbClient(path) {}

  // Encodes a count and then, per node, its label and a two-entry property map (age as an integer,
  // name as a string). The bulk call answers with the new ids, which run_all checks are
  // consecutive from the batch's first id.
  Ids create_nodes(std::span<const Node> nodes) {
    VekWriter w{};
    vek_write_count(&w, nodes.size());
    for (const Node& n : nodes) {
      vek_write_str(&w, n.label);
      vek_write_count(&w, 2);
      vek_write_str(&w, "age");
      vek_write_int_value(&w, n.age);
      vek_write_str(&w, "name");
      vek_write_str_value(&w, name(n.id).c_str());
    }
    return ids(pontix_vekdb_ffi_fn_method_vekdbengine_create_nodes_bulk(ref(), finish(w), &st_),
               "create_nodes_bulk");
  }
  // Per edge it writes source, type name, destination, and a one-entry map holding the weight as a
  // Float under "w", the property the weighted search is later told to read.
  Ids create_edges(std::span<const Edge> edges) {
    VekWriter w{};
    vek_write_count(&w, edges.size());
    for (const Edge& e : edges) {
      vek_write_u64(&w, e.src);
      vek_write_str(&w, kTypes[e.type]);
      vek_write_u64(&w, e.dst);
      vek_write_count(&w, 1);
      vek_write_str(&w, "w");
      vek_write_float_value(&w, e.weight);
    }
    return ids(pontix_vekdb_ffi_fn_method_vekdbengine_create_edges_bulk(ref(), finish(w), &st_),
               "create_edges_bulk");
  }
  // Reads the first two numbers of the stats answer as (nodes, edges). run_all compares them after
  // the load and again after the cascade.
  std::pair<std::uint64_t, std::uint64_t> counts() {
    DalmBuffer b = pontix_vekdb_ffi_fn_method_vekdbengine_stats(ref(), &st_);
    check("stats");
    VekReader r = vek_reader(b);
    const std::uint64_t nodes = vek_read_u64(&r);
    const std::uint64_t edges = vek_read_u64(&r);
    release(b);
    return {nodes, edges};
  }

  // The file's shape, for the report: segments, bytes, entries still in memory.
  std::string storage() {
    // Decodes the same stats answer as counts: it skips the two counts and a list of (name,
    // number) entries, then reads a flag byte that says whether file figures follow.
    DalmBuffer b = pontix_vekdb_ffi_fn_method_vekdbengine_stats(ref(), &st_);
    check("stats");
    VekReader r = vek_reader(b);
    vek_read_u64(&r);
    vek_read_u64(&r);
    for (std::int32_t i = 0, n = vek_read_count(&r); i < n; ++i) {
      std::int32_t len = 0;
      vek_read_str(&r, &len);
      vek_read_u64(&r);
    }
    // The text stays "in memory" when the flag is zero, as it is in the in-memory run.
    char text[200] = "in memory";
    // Fields are read strictly in the answer's order, and the unnamed reads skip fields the report
    // does not show. Dropping one would shift every later field.
    if (vek_read_u8(&r)) {
      const double file_mb = static_cast<double>(vek_read_u64(&r)) / 1e6;
      const unsigned segments = vek_read_u32(&r);
      vek_read_u32(&r);
      const double segment_mb = static_cast<double>(vek_read_u64(&r)) / 1e6;
      vek_read_u64(&r);
      const unsigned long long in_memory = vek_read_u64(&r);
      std::snprintf(text, sizeof text,
                    "file %.1f MB, %u segments holding %.1f MB, %llu entries in memory", file_mb,
                    segments, segment_mb, in_memory);
    }
    release(b);
    return text;
  }

  // Every field of every entry read, the edge type included.
  Pairs neighbors(std::uint64_t node) {
    // out() asks for outgoing edges only and none() leaves the type filter unset. This matches the
    // CSR, which follows out-edges of every type.
    DalmBuffer b =
        pontix_vekdb_ffi_fn_method_vekdbengine_neighbors(ref(), node, out(), none(), &st_);
    check("neighbors");
    VekReader r = vek_reader(b);
    Pairs found;
    std::size_t type_bytes = 0;
    for (std::int32_t i = 0, n = vek_read_count(&r); i < n; ++i) {
      const std::uint64_t dst = vek_read_u64(&r);
      found.emplace_back(dst, vek_read_u64(&r));
      std::int32_t len = 0;
      vek_read_str(&r, &len);
      // The type names are decoded and their lengths summed, as SQLite's neighbors reads its type
      // column, so both sides pay for the same fields. DoNotOptimize keeps the sum alive.
      type_bytes += static_cast<std::size_t>(len);
    }
    benchmark::DoNotOptimize(type_bytes);
    release(b);
    return found;
  }
  Hits traverse(std::uint64_t start) {
    // Uses the same depth as the other contenders, outgoing edges, and two unset options.
    DalmBuffer b = pontix_vekdb_ffi_fn_method_vekdbengine_traverse(ref(), start, out(), kDepth,
                                                                   none(), none(), &st_);
    check("traverse");
    VekReader r = vek_reader(b);
    Hits hits;
    for (std::int32_t i = 0, n = vek_read_count(&r); i < n; ++i) {
      // Each hit is a node and depth, then an optional edge id and an optional parent, each
      // preceded by a flag byte. An absent one stays 0, which the checker treats as not reported.
      Hit h{vek_read_u64(&r), vek_read_u32(&r)};
      if (vek_read_u8(&r)) h.via = vek_read_u64(&r);
      if (vek_read_u8(&r)) h.parent = vek_read_u64(&r);
      hits.push_back(h);
    }
    release(b);
    return hits;
  }
  PathAnswer shortest(std::uint64_t start, std::uint64_t target) {
    DalmBuffer b = pontix_vekdb_ffi_fn_method_vekdbengine_find_shortest_path(ref(), start, target,
                                                                             out(), none(), &st_);
    check("find_shortest_path");
    VekReader r = vek_reader(b);
    PathAnswer p;
    // A leading flag byte says whether a path was found. If none was, p keeps its default with
    // found false.
    if (vek_read_u8(&r)) p = read_path(r);
    release(b);
    return p;
  }
  PathAnswer weighted(std::uint64_t start, std::uint64_t target) {
    // Asks for the cost to be taken from the edge property "w".
    DalmBuffer b = pontix_vekdb_ffi_fn_method_vekdbengine_find_weighted_path(
        ref(), start, target, out(), none(), text("w"), 1.0, &st_);
    check("find_weighted_path");
    VekReader r = vek_reader(b);
    PathAnswer p;
    if (vek_read_u8(&r)) {
      p = read_path(r);
      // The cost follows the path in the answer, so it is read after read_path.
      p.cost = vek_read_f64(&r);
    }
    release(b);
    return p;
  }
  // The ranking comes back as (node, degree) pairs, and the checker accepts it only if it is
  // already in ascending order.
  Pairs top_hubs(std::uint32_t k) {
    DalmBuffer b = pontix_vekdb_ffi_fn_method_vekdbengine_top_hubs(ref(), k, out(), none(), &st_);
    check("top_hubs");
    VekReader r = vek_reader(b);
    Pairs hubs;
    for (std::int32_t i = 0, n = vek_read_count(&r); i < n; ++i) {
      const std::uint64_t node = vek_read_u64(&r);
      hubs.emplace_back(node, vek_read_u64(&r));
    }
    release(b);
    return hubs;
  }
  // The age is encoded as an integer value, the same kind create_nodes stored.
  Ids find_nodes(std::int64_t age) {
    VekWriter w{};
    vek_write_int_value(&w, age);
    return ids(pontix_vekdb_ffi_fn_method_vekdbengine_find_nodes(ref(), text("Person"), text("age"),
                                                                 finish(w), &st_),
               "find_nodes");
  }
  void create_index() {
    pontix_vekdb_ffi_fn_method_vekdbengine_create_node_index(ref(), text("Person"), text("age"),
                                                             &st_);
    check("create_node_index");
  }
  // The engine deletes from root along contains edges and answers with the deleted ids, which
  // run_all checks begin with the root.
  Ids cascade(std::uint64_t root) {
    return ids(
        pontix_vekdb_ffi_fn_method_vekdbengine_cascade_delete(ref(), root, text("contains"), &st_),
        "cascade_delete");
  }

 private:
  // Each argument buffer is built fresh on every call.
  DalmBuffer out() {
    VekWriter w{};
    vek_write_i32(&w, VEK_DIRECTION_OUT);
    return finish(w);
  }
  DalmBuffer none() {
    VekWriter w{};
    vek_write_none(&w);
    return finish(w);
  }
  // Checks the call's status before reading the answer, then decodes a count and that many ids and
  // releases the buffer.
  Ids ids(DalmBuffer b, const char* what) {
    check(what);
    VekReader r = vek_reader(b);
    Ids out(static_cast<std::size_t>(vek_read_count(&r)));
    for (std::uint64_t& id : out) id = vek_read_u64(&r);
    release(b);
    return out;
  }
  // A path answer holds three lists. The per-step records (node, optional edge, optional type
  // name) are read and dropped, then the nodes and the edge ids are kept for comparison.
  static PathAnswer read_path(VekReader& r) {
    PathAnswer p;
    p.found = true;
    for (std::int32_t i = 0, n = vek_read_count(&r); i < n; ++i) {  // the steps
      vek_read_u64(&r);
      if (vek_read_u8(&r)) vek_read_u64(&r);
      std::int32_t len = 0;
      if (vek_read_u8(&r)) vek_read_str(&r, &len);
    }
    p.nodes.resize(static_cast<std::size_t>(vek_read_count(&r)));
    for (std::uint64_t& n : p.nodes) n = vek_read_u64(&r);
    p.edges.resize(static_cast<std::size_t>(vek_read_count(&r)));
    for (std::uint64_t& e : p.edges) e = vek_read_u64(&r);
    // Length is counted in edges, because Checker expects nodes.size() to be length + 1.
    p.length = p.edges.size();
    return p;
  }
};

// ---- SQLite ----

class Statement {
 public:
  // The SQL is prepared once and then bound and stepped many times. A prepare failure ends the
  // program, with the SQL in the message.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) {
      die(std::string("sqlite prepare: ") + sqlite3_errmsg(db) + ": " + sql);
    }
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Each bind returns the statement, so binds chain into run() or a row() loop. Bindings stay in
  // place across resets.
  Statement& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Statement& bind(int i, double v) {
    sqlite3_bind_double(s_, i, v);
    return *this;
  }
  Statement& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries such as std::string(n.label) may
    // be destroyed before the step.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Returns true for each row. On SQLITE_DONE it resets the statement so the next bind and step
  // start over, which means a caller that stops before false must call run() to finish it.
  bool row() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) die(std::string("sqlite step: ") + sqlite3_errmsg(db_));
    sqlite3_reset(s_);
    return false;
  }
  // Steps to the end and discards the rows, which also resets the statement.
  void run() {
    while (row()) {
    }
  }
  std::int64_t i64(int col) { return sqlite3_column_int64(s_, col); }
  bool is_null(int col) { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
  double f64(int col) { return sqlite3_column_double(s_, col); }
  // Asking for the text first makes the byte count that of the UTF-8 text.
  int text_bytes(int col) {
    sqlite3_column_text(s_, col);
    return sqlite3_column_bytes(s_, col);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

class Sqlite {
 public:
  // An empty path: in memory.
  explicit Sqlite(const std::string& path) {
    // An empty path gives an in-memory database, just as the empty path gives this engine an
    // in-memory store.
    if (sqlite3_open(path.empty() ? ":memory:" : path.c_str(), &db_) != SQLITE_OK) die("open");
    exec(kSqliteCachePragma);
    // On disk, WAL mode with synchronous=FULL makes each commit sync, as this engine's commits do.
    if (!path.empty()) {
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA synchronous=FULL");
    }
    exec("CREATE TABLE nodes(id INTEGER PRIMARY KEY, label TEXT NOT NULL, props TEXT)");
    exec(
        "CREATE TABLE edges(id INTEGER PRIMARY KEY, src INTEGER NOT NULL, dst INTEGER NOT NULL, "
        "type TEXT NOT NULL, weight REAL)");
    // Both indexes lead with an endpoint, so lookups and deletes by src or by dst can be answered
    // from an index.
    exec("CREATE INDEX edges_out ON edges(src, type, dst)");
    exec("CREATE INDEX edges_in ON edges(dst, type, src)");
    // Statements are held in optionals because Statement has no default constructor and can only
    // be prepared once the tables exist.
    insert_node_.emplace(db_, "INSERT INTO nodes VALUES (?1, ?2, ?3)");
    insert_edge_.emplace(db_, "INSERT INTO edges VALUES (?1, ?2, ?3, ?4, ?5)");
    out_.emplace(db_, "SELECT dst, id, type FROM edges WHERE src = ?1");
    out_weighted_.emplace(db_, "SELECT dst, id, weight FROM edges WHERE src = ?1");
    // UNION drops duplicate (id, depth) rows, so a node reached by many walks at the same depth is
    // expanded once per depth. The outer query keeps each node's least depth: a node met at depths
    // 1 and 3 reports 1.
    reach_.emplace(db_,
                   "WITH RECURSIVE reach(id, depth) AS (VALUES(?1, 0) UNION "
                   "SELECT e.dst, r.depth + 1 FROM reach r JOIN edges e ON e.src = r.id "
                   "WHERE r.depth < ?2) "
                   "SELECT id, MIN(depth) FROM reach GROUP BY id");
    // The same walk, bounded by ?3, the known distance. MIN over no matching rows still gives one
    // row, holding NULL, when the target is never met.
    distance_.emplace(db_,
                      "WITH RECURSIVE walk(id, depth) AS (VALUES(?1, 0) UNION "
                      "SELECT e.dst, w.depth + 1 FROM walk w JOIN edges e ON e.src = w.id "
                      "WHERE w.depth < ?3) "
                      "SELECT MIN(depth) FROM walk WHERE id = ?2");
    // Counts the degree of each source, highest first with ties to the smaller id, and cuts the
    // list at k.
    hubs_.emplace(
        db_, "SELECT src, COUNT(*) AS c FROM edges GROUP BY src ORDER BY c DESC, src LIMIT ?1");
    // Until create_index runs, every lookup evaluates json_extract over the rows. The index
    // expression matches this one exactly, which is what lets SQLite use it.
    find_.emplace(
        db_, "SELECT id FROM nodes WHERE label = 'Person' AND json_extract(props, '$.age') = ?1");
    // Follows contains edges only, so knows and likes edges into or out of the tree do not widen
    // the set.
    tree_.emplace(db_,
                  "WITH RECURSIVE tree(id) AS (VALUES(?1) UNION "
                  "SELECT e.dst FROM tree t JOIN edges e ON e.src = t.id AND e.type = 'contains') "
                  "SELECT id FROM tree");
    // The three deletes run for each tree node in turn: its out-edges, its in-edges, then the
    // node, so no edge is left at a deleted node.
    delete_out_.emplace(db_, "DELETE FROM edges WHERE src = ?1");
    delete_in_.emplace(db_, "DELETE FROM edges WHERE dst = ?1");
    delete_node_.emplace(db_, "DELETE FROM nodes WHERE id = ?1");
  }
  // Every statement is finalized first, because sqlite3_close will not close a connection that
  // still has statements open.
  ~Sqlite() {
    for (auto* s : {&insert_node_, &insert_edge_, &out_, &out_weighted_, &reach_, &distance_,
                    &hubs_, &find_, &tree_, &delete_out_, &delete_in_, &delete_node_}) {
      s->reset();
    }
    sqlite3_close(db_);
  }

  // Each batch is one transaction. props is JSON text such as {"age":42,"name":"n7"} for node 7 of
  // age 42.
  void load_nodes(std::span<const Node> nodes) {
    exec("BEGIN");
    for (const Node& n : nodes) {
      std::string props = "{\"age\":";
      props += std::to_string(n.age);
      props += ",\"name\":\"";
      props += name(n.id);
      props += "\"}";
      insert_node_->bind(1, static_cast<std::int64_t>(n.id))
          .bind(2, std::string(n.label))
          .bind(3, props)
          .run();
    }
    exec("COMMIT");
  }
  // Each batch is one transaction, matching this engine's side; the type goes in by name and the
  // weight as REAL.
  void load_edges(std::span<const Edge> edges) {
    exec("BEGIN");
    for (const Edge& e : edges) {
      insert_edge_->bind(1, static_cast<std::int64_t>(e.id))
          .bind(2, static_cast<std::int64_t>(e.src))
          .bind(3, static_cast<std::int64_t>(e.dst))
          .bind(4, std::string(kTypes[e.type]))
          .bind(5, e.weight)
          .run();
    }
    exec("COMMIT");
  }
  // Prepared on each call. After the single row, run() steps to the end so the statement is
  // finished before it is finalized.
  std::pair<std::uint64_t, std::uint64_t> counts() {
    Statement n(db_, "SELECT (SELECT COUNT(*) FROM nodes), (SELECT COUNT(*) FROM edges)");
    if (!n.row()) die("count");
    std::pair<std::uint64_t, std::uint64_t> out(n.i64(0), n.i64(1));
    n.run();
    return out;
  }

  // Reads dst, id and type for each row and sums the type lengths, as this engine's neighbors
  // does.
  Pairs neighbors(std::uint64_t node) {
    Pairs found;
    std::size_t type_bytes = 0;
    out_->bind(1, static_cast<std::int64_t>(node));
    while (out_->row()) {
      found.emplace_back(out_->i64(0), out_->i64(1));
      type_bytes += static_cast<std::size_t>(out_->text_bytes(2));
    }
    benchmark::DoNotOptimize(type_bytes);
    return found;
  }

  // (a) one recursive query: the nodes reached and their least depth.
  Hits traverse_cte(std::uint64_t start) {
    // These hits carry no edge or parent, which the checker allows.
    Hits hits;
    reach_->bind(1, static_cast<std::int64_t>(start)).bind(2, static_cast<std::int64_t>(kDepth));
    while (reach_->row()) {
      hits.push_back(Hit{static_cast<std::uint64_t>(reach_->i64(0)),
                         static_cast<std::uint32_t>(reach_->i64(1))});
    }
    return hits;
  }
  // (b) breadth-first in C++, one SELECT per expanded node.
  Hits traverse_steps(std::uint64_t start) {
    // Uses the CSR's breadth-first scheme: the hit list is the queue, and seen takes the place of
    // the depth array.
    Hits hits{{start, 0}};
    std::unordered_set<std::uint64_t> seen{start};
    for (std::size_t at = 0; at < hits.size(); ++at) {
      const Hit h = hits[at];
      if (h.depth >= kDepth) continue;
      out_->bind(1, static_cast<std::int64_t>(h.node));
      while (out_->row()) {
        const auto next = static_cast<std::uint64_t>(out_->i64(0));
        // A node found again later is skipped, so its first discovery, at its least depth, is the
        // one reported.
        if (!seen.insert(next).second) continue;
        hits.push_back(Hit{next, h.depth + 1, static_cast<std::uint64_t>(out_->i64(1)), h.node});
      }
    }
    return hits;
  }

  // (a) the least depth at which a walk of at most `bound` edges meets the target: the length
  // alone, since a recursive query that also carried its paths would have to keep one per walk.
  PathAnswer shortest_cte(std::uint64_t start, std::uint64_t target, std::size_t bound) {
    // The bound is the CSR's own distance for the pair, so the recursion stops at the depth the
    // answer needs.
    PathAnswer p;
    distance_->bind(1, static_cast<std::int64_t>(start))
        .bind(2, static_cast<std::int64_t>(target))
        .bind(3, static_cast<std::int64_t>(bound));
    if (distance_->row()) {
      if (!distance_->is_null(0)) {
        p.found = true;
        p.length = static_cast<std::size_t>(distance_->i64(0));
      }
      // The aggregate gives exactly one row; run() finishes and resets the statement before the
      // next pair.
      distance_->run();
    }
    return p;
  }
  // (b) breadth-first in C++ until the target is discovered, one SELECT per expanded node.
  PathAnswer shortest_steps(std::uint64_t start, std::uint64_t target) {
    struct Link {
      std::uint64_t parent, edge;
    };
    // links doubles as the seen set: each node is entered once, with the node and edge it was
    // first reached through. The start's entry is never followed.
    std::unordered_map<std::uint64_t, Link> links{{start, {0, 0}}};
    std::deque<std::uint64_t> queue{start};
    bool found = start == target;
    while (!found && !queue.empty()) {
      const std::uint64_t n = queue.front();
      queue.pop_front();
      out_->bind(1, static_cast<std::int64_t>(n));
      while (out_->row()) {
        const auto next = static_cast<std::uint64_t>(out_->i64(0));
        // Once the target is found, the remaining rows are still stepped. Discovery order makes
        // the first link to the target part of a shortest path.
        if (found ||
            !links.emplace(next, Link{n, static_cast<std::uint64_t>(out_->i64(1))}).second) {
          continue;
        }
        if (next == target) {
          found = true;  // the statement is stepped to its end, which resets it
          continue;
        }
        queue.push_back(next);
      }
    }
    if (!found) return {};
    return path_back(start, target, [&links](std::uint64_t n) {
      return std::pair(links.at(n).parent, links.at(n).edge);
    });
  }
  // (b) Dijkstra in C++, one SELECT per settled node.
  PathAnswer weighted_steps(std::uint64_t start, std::uint64_t target) {
    struct Best {
      double cost;
      std::uint64_t parent, edge;
    };
    // best holds each node's cheapest known cost with its parent and edge. settled marks expanded
    // nodes, so stale queue entries are skipped.
    std::unordered_map<std::uint64_t, Best> best{{start, {0, 0, 0}}};
    std::unordered_set<std::uint64_t> settled;
    using Entry = std::pair<double, std::uint64_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    queue.emplace(0.0, start);
    while (!queue.empty()) {
      const auto [cost, n] = queue.top();
      queue.pop();
      if (!settled.insert(n).second) continue;
      // A node's cost is final when it is popped, since every edge weight is at least 1.
      if (n == target) {
        PathAnswer p = path_back(start, target, [&best](std::uint64_t at) {
          return std::pair(best.at(at).parent, best.at(at).edge);
        });
        p.cost = cost;
        return p;
      }
      out_weighted_->bind(1, static_cast<std::int64_t>(n));
      while (out_weighted_->row()) {
        const auto next = static_cast<std::uint64_t>(out_weighted_->i64(0));
        const double c = cost + out_weighted_->f64(2);
        // A new node enters with edge 0 and is then overwritten with the row's edge id. A known
        // node is updated only if the new cost is strictly cheaper.
        auto [it, fresh] = best.try_emplace(next, Best{c, n, 0});
        if (!fresh && c >= it->second.cost) continue;
        it->second = Best{c, n, static_cast<std::uint64_t>(out_weighted_->i64(1))};
        queue.emplace(c, next);
      }
    }
    return {};
  }

  Pairs top_hubs(std::uint32_t k) {
    Pairs hubs;
    hubs_->bind(1, static_cast<std::int64_t>(k));
    while (hubs_->row()) hubs.emplace_back(hubs_->i64(0), hubs_->i64(1));
    // SQLite returns highest first; the list is turned to ascending to match the other contenders.
    return ascending_by_degree(std::move(hubs));
  }
  Ids find_nodes(std::int64_t age) {
    Ids ids;
    find_->bind(1, age);
    while (find_->row()) ids.push_back(static_cast<std::uint64_t>(find_->i64(0)));
    return ids;
  }
  // run_all makes this index between the scan lookups and the indexed lookups. Its expression must
  // match find_'s for the planner to use it.
  void create_index() {
    exec("CREATE INDEX nodes_age ON nodes(label, json_extract(props, '$.age'))");
  }
  // The tree by one recursive query, then each node's edges and the node deleted by key, all in
  // one transaction.
  Ids cascade(std::uint64_t root) {
    // The tree query, the deletes and the commit form one transaction, so on disk the whole
    // cascade pays for one sync.
    exec("BEGIN");
    Ids doomed;
    tree_->bind(1, static_cast<std::int64_t>(root));
    while (tree_->row()) doomed.push_back(static_cast<std::uint64_t>(tree_->i64(0)));
    for (std::uint64_t id : doomed) {
      const auto key = static_cast<std::int64_t>(id);
      delete_out_->bind(1, key).run();
      delete_in_->bind(1, key).run();
      delete_node_->bind(1, key).run();
    }
    exec("COMMIT");
    return doomed;
  }

  // Any failure ends the program with the SQL and SQLite's message.
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      die("sqlite: " + sql + ": " + (err ? err : "?"));
    }
  }

 private:
  sqlite3* db_ = nullptr;
  std::optional<Statement> insert_node_, insert_edge_, out_, out_weighted_, reach_, distance_,
      hubs_, find_, tree_, delete_out_, delete_in_, delete_node_;
};

// ---- Timing and checking ----

struct Figure {
  explicit Figure(std::string who, double total = 0, std::vector<double> each = {})
      : contender(std::move(who)), total_s(total), us(std::move(each)) {}

  std::string contender;
  double total_s = 0;
  std::vector<double> us;  // per operation, sorted
  // Returns the value at rank ceil(q * n). With 200 samples, q = 0.99 gives the 198th smallest and
  // q = 0.5 the 100th; a single sample answers every q.
  double percentile(double q) const {
    if (us.empty()) return 0;
    const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(us.size()))) - 1;
    return us[std::min(i, us.size() - 1)];
  }
  // The mean comes from the total rather than the samples, in microseconds: 0.5 s over 200
  // operations gives 2,500.
  double mean() const { return us.empty() ? 0 : total_s * 1e6 / static_cast<double>(us.size()); }
};

// The vs vekdb column divides every figure's total by the first figure's.
struct Workload {
  std::string name;
  std::vector<Figure> figures;  // this engine's first
};

// Runs `run` on every query once and checks each answer, then runs them all again, timing each.
template <class Q, class Run, class Check>
Figure measure(const char* contender, const std::vector<Q>& queries, Run run, Check check) {
  // The checking pass is untimed and comes first, so each query has already run once when timing
  // starts. Answers from the timed pass are not checked again.
  for (const Q& q : queries) check(q, run(q));
  Figure f(contender);
  f.us.reserve(queries.size());
  for (const Q& q : queries) {
    const auto start = Clock::now();
    auto answer = run(q);
    const double s = seconds_since(start);
    // Keeps each answer in use so the call cannot be dropped.
    benchmark::DoNotOptimize(answer);
    f.us.push_back(s * 1e6);
    f.total_s += s;
  }
  // Sorted so that Figure::percentile can index directly.
  std::sort(f.us.begin(), f.us.end());
  return f;
}

// One timed operation that cannot be repeated: its answer is checked afterwards.
template <class Run>
Figure once(const char* contender, Run run) {
  // A single sample, so mean, p50 and p99 all equal this time.
  const auto start = Clock::now();
  run();
  const double s = seconds_since(start);
  return Figure(contender, s, {s * 1e6});
}

[[noreturn]] void wrong(const std::string& workload, const char* contender,
                        const std::string& why) {
  // Ends the program: one wrong answer stops the whole comparison.
  die(std::string(contender) + " gave a wrong answer to " + workload + ": " + why);
}

class Checker {
 public:
  // Holds a reference to the CSR. Its cascade runs only after every other check has read it.
  explicit Checker(const Csr& csr) : csr_(csr) {}

  void neighbors(const char* who, std::uint64_t node, Pairs got) const {
    Pairs want = csr_.neighbors(node);
    // Both lists are sorted because contenders may list edges in their own order. Each pair holds
    // a destination and an edge id, so the edge ids must agree as well.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    if (got != want) wrong("neighbors", who, "node " + std::to_string(node));
  }

  void traverse(const char* who, std::uint64_t start, const Hits& got) const {
    const Hits want = csr_.traverse(start, kDepth);
    std::unordered_map<std::uint64_t, std::uint32_t> depth;
    for (const Hit& h : want) depth.emplace(h.node, h.depth);
    // The count must match, and each reported node must have the CSR's depth.
    if (got.size() != want.size()) wrong("traverse", who, "start " + std::to_string(start));
    for (const Hit& h : got) {
      auto it = depth.find(h.node);
      if (it == depth.end() || it->second != h.depth) {
        wrong("traverse", who, "node " + std::to_string(h.node));
      }
      if (h.via == 0) continue;  // the start, or a contender that names no edges
      const Edge& e = csr_.edge(h.via);
      // A reported link must be a real edge from parent to node, with the parent one level up. Any
      // such edge is accepted, not only the one the CSR chose.
      if (e.src != h.parent || e.dst != h.node || depth.at(h.parent) + 1 != h.depth) {
        wrong("traverse", who, "the link to node " + std::to_string(h.node));
      }
    }
  }

  void path(const char* who, const char* workload, std::uint64_t start, std::uint64_t target,
            const PathAnswer& got, const PathAnswer& want) const {
    const std::string pair = std::to_string(start) + " -> " + std::to_string(target);
    // Found and length are checked for every contender, length-only answers included.
    if (got.found != want.found || got.length != want.length) wrong(workload, who, pair);
    if (got.nodes.empty()) return;  // a contender that gives the length alone
    // A full path has one more node than edges and runs from start to target.
    if (got.nodes.size() != got.length + 1 || got.edges.size() != got.length ||
        got.nodes.front() != start || got.nodes.back() != target) {
      wrong(workload, who, pair + ": the steps");
    }
    double cost = 0;
    for (std::size_t i = 0; i < got.edges.size(); ++i) {
      const Edge& e = csr_.edge(got.edges[i]);
      // Each edge, looked up by id, must join consecutive nodes, and summing their weights gives
      // the path's true cost.
      if (e.src != got.nodes[i] || e.dst != got.nodes[i + 1])
        wrong(workload, who, pair + ": an edge");
      cost += e.weight;
    }
    // A relative tolerance of 1e-9 applies to both the reported cost and the recomputed one; for a
    // cost of 20 that allows 2e-8. A want.cost of 0 marks a shortest-path check, which has no
    // cost.
    if (want.cost != 0 && (std::abs(got.cost - want.cost) > 1e-9 * want.cost ||
                           std::abs(cost - want.cost) > 1e-9 * want.cost)) {
      wrong(workload, who, pair + ": the cost");
    }
  }

 private:
  const Csr& csr_;
};

// ---- The runs ----

struct Queries {
  // Each list is drawn once and shared by every contender and by both the memory and disk runs.
  std::vector<std::uint64_t> neighbor_nodes;
  std::vector<std::uint64_t> starts;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shortest_pairs, weighted_pairs;
  // These are the CSR's answers, kept as the expected ones; for the CTE they also supply the
  // distance bound.
  std::vector<PathAnswer> shortest_answers, weighted_answers;
  std::vector<std::int64_t> scan_ages, index_ages;
};

Queries make_queries(const Csr& csr) {
  // Seed 7, separate from the graph's 42, so the queries are fixed too.
  std::mt19937_64 rng(7);
  Queries q;
  auto any_node = [&] { return rng() % kNodes + 1; };
  for (int i = 0; i < kNeighborQueries; ++i) q.neighbor_nodes.push_back(any_node());
  for (int i = 0; i < kTraverseStarts; ++i) q.starts.push_back(any_node());
  // Draws random pairs until n are reachable and distinct, solving each on the CSR and keeping it
  // with its answer, so no unreachable pair reaches a contender.
  auto reachable_pairs = [&](int n, auto solve, auto& pairs, auto& answers) {
    while (static_cast<int>(pairs.size()) < n) {
      const std::uint64_t s = any_node(), t = any_node();
      PathAnswer a = solve(s, t);
      if (!a.found || s == t) continue;
      pairs.emplace_back(s, t);
      answers.push_back(std::move(a));
    }
  };
  reachable_pairs(
      kShortestPairs, [&](auto s, auto t) { return csr.shortest(s, t); }, q.shortest_pairs,
      q.shortest_answers);
  reachable_pairs(
      kWeightedPairs, [&](auto s, auto t) { return csr.weighted(s, t); }, q.weighted_pairs,
      q.weighted_answers);
  // Ages 0 to 99, the range node() produces.
  for (int i = 0; i < kScanLookups; ++i)
    q.scan_ages.push_back(static_cast<std::int64_t>(rng() % 100));
  for (int i = 0; i < kIndexLookups; ++i)
    q.index_ages.push_back(static_cast<std::int64_t>(rng() % 100));
  return q;
}

// The Person nodes of one age, ascending.
Ids people_of_age(std::int64_t age) {
  // The ids come out ascending because they are visited in order; find_check sorts a contender's
  // answer before comparing.
  Ids ids;
  for (std::uint64_t id = 1; id <= kNodes; ++id) {
    const Node n = node(id);
    if (std::string_view(n.label) == "Person" && n.age == age) ids.push_back(id);
  }
  return ids;
}

std::vector<Workload> run_all(const std::string& dir, const std::vector<Edge>& edges,
                              const Queries& q) {
  // Each run builds its own CSR, since the cascade at the end marks its tree dead.
  Csr csr(edges);
  const Checker check(csr);
  // An empty dir puts both engines in memory; otherwise each gets its own file in dir.
  Vekdb ours(dir.empty() ? "" : dir + "/vekdb.db");
  Sqlite peer(dir.empty() ? "" : dir + "/sqlite.db");
  std::vector<Workload> out;

  // Load, in the same batches on both sides.
  {
    std::vector<Node> nodes;
    for (std::uint64_t id = 1; id <= kNodes; ++id) nodes.push_back(node(id));
    Figure fo("vekdb"), fp("SQLite");
    // Batches alternate between the two engines and each is timed alone, so both load under the
    // same conditions.
    auto batches = [&](auto& items, auto load_ours, auto load_peer) {
      for (std::size_t at = 0; at < items.size(); at += kBatch) {
        const std::span batch(items.data() + at, std::min(kBatch, items.size() - at));
        auto start = Clock::now();
        const Ids ids = load_ours(batch);
        double s = seconds_since(start);
        fo.us.push_back(s * 1e6);
        fo.total_s += s;
        // This check ties this engine's ids to the Node and Edge ids every other contender and the
        // checker use: the batch at 10,000 must get ids 10,001 to 20,000.
        if (ids.size() != batch.size() || ids.front() != at + 1 ||
            ids.back() != at + batch.size()) {
          die("vekdb gave unexpected ids to a batch");
        }
        start = Clock::now();
        load_peer(batch);
        s = seconds_since(start);
        fp.us.push_back(s * 1e6);
        fp.total_s += s;
      }
    };
    batches(
        nodes, [&](auto b) { return ours.create_nodes(b); }, [&](auto b) { peer.load_nodes(b); });
    batches(
        edges, [&](auto b) { return ours.create_edges(b); }, [&](auto b) { peer.load_edges(b); });
    std::sort(fo.us.begin(), fo.us.end());
    std::sort(fp.us.begin(), fp.us.end());
    // After the load, both must hold 50,000 nodes and all 500,000 edges.
    const std::pair<std::uint64_t, std::uint64_t> want(kNodes, edges.size());
    if (ours.counts() != want) die("vekdb holds the wrong number of nodes or edges");
    std::printf("vekdb after the load: %s\n", ours.storage().c_str());
    std::fflush(stdout);
    if (peer.counts() != want) die("SQLite holds the wrong number of nodes or edges");
    // The CSR figure starts empty and is filled by timing a second build below.
    out.push_back({"load: 5 + 51 batches of 10,000 (per batch)", {fo, fp, Figure("CSR build")}});
    const auto start = Clock::now();
    // The rebuild exists only to be timed; csr stays the one used for checks.
    Csr rebuilt(edges);
    benchmark::DoNotOptimize(rebuilt);
    out.back().figures[2].total_s = seconds_since(start);
    out.back().figures[2].us = {out.back().figures[2].total_s * 1e6};
  }

  // A factory of check callbacks, so each contender's failure message carries its own name.
  auto neighbor_check = [&](const char* who) {
    return [&check, who](std::uint64_t n, const Pairs& got) { check.neighbors(who, n, got); };
  };
  out.push_back({"neighbors of 100,000 random nodes",
                 {measure(
                      "vekdb", q.neighbor_nodes, [&](auto n) { return ours.neighbors(n); },
                      neighbor_check("vekdb")),
                  measure(
                      "SQLite", q.neighbor_nodes, [&](auto n) { return peer.neighbors(n); },
                      neighbor_check("SQLite")),
                  measure(
                      "CSR", q.neighbor_nodes, [&](auto n) { return csr.neighbors(n); },
                      neighbor_check("CSR"))}});

  auto traverse_check = [&](const char* who) {
    return [&check, who](std::uint64_t s, const Hits& got) { check.traverse(who, s, got); };
  };
  out.push_back(
      {"traverse to depth 3 from 200 starts",
       {measure(
            "vekdb", q.starts, [&](auto s) { return ours.traverse(s); }, traverse_check("vekdb")),
        measure(
            "SQLite (a) CTE", q.starts, [&](auto s) { return peer.traverse_cte(s); },
            traverse_check("SQLite (a)")),
        measure(
            "SQLite (b) steps", q.starts, [&](auto s) { return peer.traverse_steps(s); },
            traverse_check("SQLite (b)")),
        measure(
            "CSR", q.starts, [&](auto s) { return csr.traverse(s, kDepth); },
            traverse_check("CSR"))}});

  // The path queries are indices into the pair and answer lists, so a check can find both the pair
  // and its expected answer.
  std::vector<std::size_t> shortest_index(q.shortest_pairs.size());
  for (std::size_t i = 0; i < shortest_index.size(); ++i) shortest_index[i] = i;
  auto path_check = [&](const char* who, const char* workload, const auto& pairs,
                        const auto& answers) {
    return [&check, who, workload, &pairs, &answers](std::size_t i, const PathAnswer& got) {
      check.path(who, workload, pairs[i].first, pairs[i].second, got, answers[i]);
    };
  };
  {
    const auto& pairs = q.shortest_pairs;
    const auto& answers = q.shortest_answers;
    out.push_back(
        {"shortest path, 100 reachable pairs",
         {measure(
              "vekdb", shortest_index,
              [&](std::size_t i) { return ours.shortest(pairs[i].first, pairs[i].second); },
              path_check("vekdb", "shortest", pairs, answers)),
          measure(
              "SQLite (a) CTE", shortest_index,
              [&](std::size_t i) {
                // The CTE gets the expected length as its bound.
                return peer.shortest_cte(pairs[i].first, pairs[i].second, answers[i].length);
              },
              path_check("SQLite (a)", "shortest", pairs, answers)),
          measure(
              "SQLite (b) steps", shortest_index,
              [&](std::size_t i) { return peer.shortest_steps(pairs[i].first, pairs[i].second); },
              path_check("SQLite (b)", "shortest", pairs, answers)),
          measure(
              "CSR", shortest_index,
              [&](std::size_t i) { return csr.shortest(pairs[i].first, pairs[i].second); },
              path_check("CSR", "shortest", pairs, answers))}});
  }
  {
    const auto& pairs = q.weighted_pairs;
    const auto& answers = q.weighted_answers;
    std::vector<std::size_t> index(pairs.size());
    for (std::size_t i = 0; i < index.size(); ++i) index[i] = i;
    // For weighted paths, SQLite runs in the step-by-step style only.
    out.push_back(
        {"weighted path, 50 reachable pairs",
         {measure(
              "vekdb", index,
              [&](std::size_t i) { return ours.weighted(pairs[i].first, pairs[i].second); },
              path_check("vekdb", "weighted", pairs, answers)),
          measure(
              "SQLite (b) steps", index,
              [&](std::size_t i) { return peer.weighted_steps(pairs[i].first, pairs[i].second); },
              path_check("SQLite (b)", "weighted", pairs, answers)),
          measure(
              "CSR", index,
              [&](std::size_t i) { return csr.weighted(pairs[i].first, pairs[i].second); },
              path_check("CSR", "weighted", pairs, answers))}});
  }

  {
    // Five identical runs; the values are ignored and only set the count.
    const std::vector<int> runs(kHubRuns, 0);
    // Which of several nodes of one degree make the last places is each side's own rule, so a
    // ranking is right when it is in order, its degrees are the top k, and each is its node's.
    const Pairs want = csr.top_hubs(kTopK);
    auto hub_check = [&want, &csr](const char* who) {
      return [&want, &csr, who](int, const Pairs& got) {
        // Nodes may tie for the last places, but the top k degrees are fixed. So degrees are
        // compared position by position, and each node's degree is checked against its CSR
        // out-list.
        bool right = got.size() == want.size() && ascending_by_degree(got) == got;
        for (std::size_t i = 0; right && i < got.size(); ++i) {
          right = got[i].second == want[i].second &&
                  got[i].second == csr.neighbors(got[i].first).size();
        }
        if (!right) wrong("top hubs", who, "the ranking");
      };
    };
    out.push_back(
        {"top hubs, k = 10 by out-degree",
         {measure(
              "vekdb", runs, [&](int) { return ours.top_hubs(kTopK); }, hub_check("vekdb")),
          measure(
              "SQLite GROUP BY", runs, [&](int) { return peer.top_hubs(kTopK); },
              hub_check("SQLite")),
          measure(
              "CSR", runs, [&](int) { return csr.top_hubs(kTopK); }, hub_check("CSR"))}});
  }

  {
    // Compares the sorted ids with people_of_age, which is computed from node() alone.
    auto find_check = [](const char* who) {
      return [who](std::int64_t age, Ids got) {
        std::sort(got.begin(), got.end());
        if (got != people_of_age(age)) wrong("find_nodes", who, "age " + std::to_string(age));
      };
    };
    out.push_back({"find_nodes without an index (scan)",
                   {measure(
                        "vekdb", q.scan_ages, [&](auto a) { return ours.find_nodes(a); },
                        find_check("vekdb")),
                    measure(
                        "SQLite", q.scan_ages, [&](auto a) { return peer.find_nodes(a); },
                        find_check("SQLite"))}});
    // Timed once between the two lookup workloads, so the scan figures come from an unindexed
    // table and the later ones from an indexed one.
    out.push_back({"create the age index",
                   {once("vekdb", [&] { ours.create_index(); }),
                    once("SQLite", [&] { peer.create_index(); })}});
    out.push_back({"find_nodes with an index",
                   {measure(
                        "vekdb", q.index_ages, [&](auto a) { return ours.find_nodes(a); },
                        find_check("vekdb")),
                    measure(
                        "SQLite", q.index_ages, [&](auto a) { return peer.find_nodes(a); },
                        find_check("SQLite"))}});
  }

  {
    // The cascade runs last and only once, since it removes the tree from every contender.
    Ids by_ours, by_peer, by_csr;
    out.push_back({"cascade delete of the 10,000-node tree",
                   {once("vekdb", [&] { by_ours = ours.cascade(kTreeRoot); }),
                    once("SQLite", [&] { by_peer = peer.cascade(kTreeRoot); }),
                    once("CSR", [&] { by_csr = csr.cascade(kTreeRoot); })}});
    for (Ids* got : {&by_ours, &by_peer, &by_csr}) {
      // Each answer must hold 10,000 nodes (40,001 to 50,000) with the root first; sorting for the
      // comparison comes after.
      if (got->size() != kNodes - kTreeRoot + 1 || got->front() != kTreeRoot) {
        die("a cascade delete took the wrong nodes");
      }
      std::sort(got->begin(), got->end());
    }
    if (by_ours != by_csr || by_peer != by_csr) die("a cascade delete took the wrong nodes");
    // Every edge at a tree node went too.
    std::uint64_t kept = 0;
    // What should remain: the edges with both ends outside the tree, and kTreeRoot - 1 = 40,000
    // nodes.
    for (const Edge& e : edges) kept += e.src < kTreeRoot && e.dst < kTreeRoot;
    const std::pair<std::uint64_t, std::uint64_t> want(kTreeRoot - 1, kept);
    // Only the two engines are counted, since the CSR just marks.
    if (ours.counts() != want || peer.counts() != want)
      die("a cascade delete left the wrong graph");
  }
  return out;
}

void print(const char* where, const std::vector<Workload>& workloads) {
  std::printf("\n%s\n", where);
  std::printf("  %-42s %-18s %11s %11s %11s %11s %9s\n", "workload", "contender", "total s",
              "mean us", "p50 us", "p99 us", "vs vekdb");
  for (const Workload& w : workloads) {
    // Each contender's ratio is its total over this engine's, the first figure: 2.00x means it
    // took twice as long.
    const double ours = w.figures.front().total_s;
    bool first = true;
    for (const Figure& f : w.figures) {
      // The workload's name is printed on its first row only.
      std::printf("  %-42s %-18s %11.4f %11.1f %11.1f %11.1f %8.2fx\n", first ? w.name.c_str() : "",
                  f.contender.c_str(), f.total_s, f.mean(), f.percentile(0.5), f.percentile(0.99),
                  f.total_s / ours);
      first = false;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool temporary = false;
  // A folder named on the command line is kept; a fresh one is removed at the end.
  const std::string dir = data_folder(argc, argv, "vekdb-graph", temporary);
  std::printf("data in %s; SQLite %s\n", dir.c_str(), sqlite3_libversion());
  // The graph and queries are made once and shared by both runs, so memory and disk answer the
  // same questions.
  const std::vector<Edge> edges = make_edges();
  // This temporary CSR only solves the path pairs. Queries holds no reference to it, so it can go
  // before any run starts.
  const Queries queries = make_queries(Csr(edges));
  std::printf(
      "graph: %llu nodes, %zu edges; the column 'vs vekdb' is each contender's time over "
      "vekdb's (above 1: vekdb is faster)\n",
      static_cast<unsigned long long>(kNodes), edges.size());

  // "disk" skips the memory run, "memory" skips the disk run, and any other value, or none, runs
  // both.
  const std::string only = argc > 2 ? argv[2] : "";
  if (only != "disk") print("in memory", run_all("", edges, queries));
  // Flushing prints the memory results before the disk run begins.
  std::fflush(stdout);
  if (only != "memory") print("on disk (both sync every commit)", run_all(dir, edges, queries));

  // Only a folder this run made is removed.
  if (temporary) std::filesystem::remove_all(dir);
  return 0;
}
