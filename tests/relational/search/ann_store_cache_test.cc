// The store's cache of vector index nodes and lists, on both stores: searches answer bit for bit as
// they do without it (a wrapping view offers no caches, so the same search through one reads every
// node and list from the store), across commits that move the entry point, add and remove nodes,
// and drop and rebuild the index under the same node ids, at the extremes of size, dimension and
// metric, past a rolled-back transaction and a reopened file; an index built through views without
// the caches is stored byte for byte alike; and the rules that keep it exact, seen directly.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lsm/lsm_store.h"
#include "lsm/temp_dir.h"
#include "relational/search/ann_links.h"
#include "relational/search/ann_store_cache.h"
#include "relational/search/clustered_vectors.h"
#include "vector_test_support.h"

namespace vekdb::relational::testing {
namespace {

constexpr std::size_t kDim = 8;

// A search's answer with each score's bits, so that equal means bit for bit.
struct Answer {
  std::vector<std::int64_t> ids;
  std::vector<std::uint64_t> score_bits;
  friend bool operator==(const Answer&, const Answer&) = default;
};

class AnnStoreCacheTest : public VectorTest {
 protected:
  void SetUp() override {
    VectorTest::SetUp();
    vectors_ = clustered_vectors(600, kDim, 12, 0.3, 11);
  }

  PropMap row(std::int64_t id, std::size_t vector) {
    return M({{"id", I(id)}, {"vec", list_of(vectors_[vector])}});
  }
  // Rows first..last-1, holding vectors of the same numbers, in one transaction.
  void put_rows(std::int64_t first, std::int64_t last, std::size_t vector_offset = 0) {
    std::vector<PropMap> rows;
    for (std::int64_t id = first; id < last; ++id) {
      rows.push_back(row(id, static_cast<std::size_t>(id) + vector_offset));
    }
    put_ok(std::move(rows), /*upsert=*/true);
  }

  static Answer answer_of(Result<std::vector<ScoredRow>> hits) {
    EXPECT_TRUE(hits.has_value()) << value::fmt_core_error(hits.error());
    Answer a;
    if (!hits) return a;
    a.ids = ids(*hits);
    for (double s : scores(*hits)) a.score_bits.push_back(std::bit_cast<std::uint64_t>(s));
    return a;
  }
  Answer search_on(const kv::KvRead& view, std::size_t query, std::uint64_t ef = 40) {
    return answer_of(vector_search(view, docs_, "vec", vectors_[query], 10, VectorMetric::Cosine,
                                   nullptr, VectorSearchOptions{.ef_search = ef}));
  }
  // Searches for the query vectors 500.. on `view`, with the store's cache and without it.
  void expect_cache_changes_nothing(const kv::KvRead& view) {
    for (std::size_t q = 500; q < 516; ++q) {
      const kv::testing::CountingRead uncached(view);
      const Answer without = search_on(uncached, q);
      EXPECT_EQ(search_on(view, q), without) << "query " << q;
      EXPECT_EQ(search_on(view, q), without) << "query " << q << ", warm";
    }
  }

  AnnStoreCache& cache() { return snapshot()->kv_store_caches()->get<AnnStoreCache>(); }
  std::shared_ptr<AnnStoreCache::Part> part() {
    return cache().part(ann_vectors_keyspace("docs", "vec"), ann_links_keyspace("docs", "vec"));
  }
  bool cached(std::uint64_t node, std::uint64_t commit_number) {
    const AnnStoreCache::Pin pin = cache().pin();
    return cache().find_node(*part(), node, commit_number) != nullptr;
  }
  bool links_cached(std::uint64_t node, std::uint64_t commit_number) {
    const AnnStoreCache::Pin pin = cache().pin();
    return cache().find_links(*part(), node, 0, commit_number).has_value();
  }
  // The row whose node is the entry point.
  std::int64_t entry_row() {
    auto snap = snapshot();
    auto index = load_ann_meta(*snap, "docs", "vec").value();
    auto node = load_node_vector_cached(*index, *snap, *index->ann_meta.entry).value();
    return value::decode_sortable_value(Kind::Int, node->pk_bytes()).value().as_int();
  }

  std::vector<std::vector<float>> vectors_;
};

TEST_P(AnnStoreCacheTest, SearchesAnswerBitForBitAsWithoutItAcrossCommits) {
  put_rows(0, 300);
  ASSERT_TRUE(create_index(VectorMetric::Cosine).value());
  auto before = snapshot();
  expect_cache_changes_nothing(*before);
  EXPECT_GT(cache().usage().entries, 0u);
  std::vector<Answer> first;
  for (std::size_t q = 500; q < 516; ++q) first.push_back(search_on(*before, q));

  // The entry point's row goes (a new entry point is chosen), rows come one commit at a time and
  // many in one; a search right after each sees the new graph.
  const std::uint64_t old_entry = *meta()->entry;
  ASSERT_TRUE(remove(entry_row()).value());
  EXPECT_NE(*meta()->entry, old_entry);
  expect_cache_changes_nothing(*snapshot());
  for (std::int64_t id = 300; id < 304; ++id) {
    put_rows(id, id + 1);
    expect_cache_changes_nothing(*snapshot());
  }
  put_rows(304, 400);
  expect_cache_changes_nothing(*snapshot());

  // The index dropped and built again over changed vectors: the same node ids, other nodes.
  ASSERT_TRUE(write([&](kv::KvWrite& w) { return drop_vector_index(w, "docs", "vec"); }).value());
  put_rows(0, 400, /*vector_offset=*/100);
  ASSERT_TRUE(create_index(VectorMetric::Cosine).value());
  expect_cache_changes_nothing(*snapshot());

  // The snapshot taken at the start still answers as it did.
  for (std::size_t q = 500; q < 516; ++q) EXPECT_EQ(search_on(*before, q), first[q - 500]);
}

TEST_P(AnnStoreCacheTest, ANodeIsServedOnlyToStatesItWasReadIn) {
  put_rows(0, 50);
  ASSERT_TRUE(create_index(VectorMetric::Cosine).value());
  auto old = snapshot();
  const std::uint64_t n = old->kv_commit_number();
  const std::uint64_t node = *node_of(7);

  // A commit elsewhere; the index's part of the cache begins after it. Nodes read at n + 1 are
  // not served to a view of n, and what a view of n reads is not kept: the part does not know
  // what commits before it began changed.
  put_ok({M({{"id", I(1000)}, {"tag", S("x")}})});  // no vector: the index is not touched
  auto now = snapshot();
  ASSERT_EQ(now->kv_commit_number(), n + 1);
  for (std::size_t q = 0; q < 50; ++q) search_on(*now, q);
  ASSERT_TRUE(cached(node, n + 1));
  EXPECT_FALSE(cached(node, n));
  EXPECT_FALSE(cached(1'000'000, n + 1));
  for (std::size_t q = 0; q < 50; ++q) search_on(*old, q);
  EXPECT_FALSE(cached(node, n));
  EXPECT_TRUE(cached(node, n + 1));

  // Its row goes: the entry is dropped with the commit, and a view older than that commit reads
  // the node from the store without putting it back. The lists the removal rewrote go too, and
  // are kept again only as read after it.
  const auto list_of_node = [&](std::uint64_t id) {
    return load_node_links(ann_links_keyspace("docs", "vec"), *now, id, 0).value();
  };
  std::uint64_t neighbour = 0;  // one that lists the node back, so the removal rewrites its list
  for (std::uint64_t n : list_of_node(node)) {
    if (std::ranges::count(list_of_node(n), node) != 0) neighbour = n;
  }
  ASSERT_NE(neighbour, 0u);
  ASSERT_TRUE(links_cached(neighbour, n + 1));
  ASSERT_TRUE(remove(7).value());
  const std::uint64_t removed_at = snapshot()->kv_commit_number();
  EXPECT_FALSE(cached(node, removed_at));
  EXPECT_FALSE(links_cached(neighbour, removed_at));
  for (std::size_t q = 0; q < 50; ++q) search_on(*old, q);
  EXPECT_FALSE(cached(node, removed_at));
  EXPECT_FALSE(cached(node, n));
  EXPECT_FALSE(links_cached(neighbour, removed_at));
  for (std::size_t q = 0; q < 50; ++q) search_on(*snapshot(), q);
  EXPECT_TRUE(links_cached(neighbour, removed_at));
  EXPECT_FALSE(links_cached(neighbour, n + 1));
}

TEST_P(AnnStoreCacheTest, AWriteTransactionReadsItsOwnNodesPastTheCache) {
  put_rows(0, 50);
  ASSERT_TRUE(create_index(VectorMetric::Cosine).value());
  for (std::size_t q = 0; q < 50; ++q) search_on(*snapshot(), q);
  const std::uint64_t node = *node_of(3);
  const std::uint64_t other = *node_of(4);
  ASSERT_TRUE(cached(node, snapshot()->kv_commit_number()));

  {
    // The node's record rewritten inside the transaction (not something the index does; it shows
    // which copy is read).
    auto txn = begin();
    auto index = load_ann_meta(*txn, "docs", "vec").value();
    const AnnNode* stored = load_node_vector_cached(*index, *txn, node).value();
    const std::vector<float> changed(kDim, 0.5f);
    ASSERT_TRUE(txn->kv_put(index->vectors_keyspace, key_view(ann_id_key(node)),
                            encode_ann_node(stored->level(), stored->pk_bytes(), changed)));
    auto fresh = load_ann_meta(*txn, "docs", "vec").value();
    const AnnNode* read = load_node_vector_cached(*fresh, *txn, node).value();
    EXPECT_EQ(std::vector<float>(read->vector().begin(), read->vector().end()), changed);
    EXPECT_TRUE(load_node_vector_cached(*fresh, *txn, other).value());
  }  // rolled back
  expect_cache_changes_nothing(*snapshot());
}

TEST_P(AnnStoreCacheTest, AgreesWithThePlainPathAtTheExtremes) {
  const struct {
    VectorMetric metric;
    std::size_t dim;
  } cases[] = {{VectorMetric::Cosine, 1},    {VectorMetric::Dot, 1},
               {VectorMetric::Euclidean, 1}, {VectorMetric::Cosine, 300},
               {VectorMetric::Dot, 300},     {VectorMetric::Euclidean, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.metric) << ", " << c.dim << "-d");
    // Made by arithmetic alone, so every platform sees the same vectors.
    SplitMix64 random(c.dim);
    std::vector<std::vector<float>> data(80);
    for (auto& v : data) {
      for (std::size_t i = 0; i < c.dim; ++i)
        v.push_back(static_cast<float>(random.uniform() - 0.4));
    }
    const auto rows = [&](std::int64_t first, std::int64_t last) {
      std::vector<PropMap> out;
      for (std::int64_t id = first; id < last; ++id) {
        out.push_back(M({{"id", I(id)}, {"vec", list_of(data[id])}}));
      }
      return out;
    };
    // The same writes through views that offer the caches and through ones that do not.
    std::vector<Dump> stored;
    for (bool plain : {true, false}) {
      SetUp();  // a fresh store and table
      const auto written = [&](auto&& f) {
        return write([&](kv::KvWrite& w) {
          kv::testing::CountingWrite bare(w);
          return f(plain ? static_cast<kv::KvWrite&>(bare) : w);
        });
      };
      const auto agree = [&](const kv::KvRead& view) {
        for (std::size_t q = 70; q < 74; ++q) {
          const auto ask = [&](const kv::KvRead& v) {
            return answer_of(vector_search(v, docs_, "vec", data[q], 10, c.metric, nullptr,
                                           VectorSearchOptions{.ef_search = 16}));
          };
          const kv::testing::CountingRead uncached(view);
          const Answer without = ask(uncached);
          EXPECT_EQ(ask(view), without) << "query " << q;
          EXPECT_EQ(ask(view), without) << "query " << q << ", warm";
        }
      };
      ASSERT_TRUE(written([&](kv::KvWrite& w) {
                    return create_vector_index(w, "docs", "vec", {.m = 4, .metric = c.metric});
                  }).value());
      agree(*snapshot());  // empty
      ASSERT_TRUE(
          written([&](kv::KvWrite& w) { return insert_rows(w, docs_, rows(0, 1), false); }));
      agree(*snapshot());  // one node
      ASSERT_TRUE(
          written([&](kv::KvWrite& w) { return insert_rows(w, docs_, rows(1, 40), false); }));
      for (std::int64_t id = 40; id < 50; ++id) {
        ASSERT_TRUE(written(
            [&](kv::KvWrite& w) { return insert_rows(w, docs_, rows(id, id + 1), false); }));
        agree(*snapshot());
      }
      for (std::int64_t id = 0; id < 50; id += 7) {
        ASSERT_TRUE(written([&](kv::KvWrite& w) { return delete_row(w, docs_, I(id)); }).value());
        agree(*snapshot());
      }
      {
        // Rows in and out inside a transaction that is then dropped; it reads its own writes.
        auto txn = begin();
        ASSERT_TRUE(insert_rows(*txn, docs_, rows(50, 70), false));
        ASSERT_TRUE(delete_row(*txn, docs_, I(1)).value());
        agree(*txn);
      }
      agree(*snapshot());
      stored.push_back(index_dump());
    }
    EXPECT_EQ(stored[0], stored[1]);
  }
}

TEST_P(AnnStoreCacheTest, AgreesWithThePlainPathAfterTheFileIsOpenedAgain) {
  if (GetParam().name != "Lsm") GTEST_SKIP() << "a file store only";
  const std::string dir = lsm::testing::make_temp_dir("vekdb-ann-reopen");
  const std::string path = dir + "/db";
  const auto open = [&] {
    auto opened = lsm::open_lsm_store(path, lsm::LsmOptions{});
    EXPECT_TRUE(opened.has_value());
    store_ = std::move(*opened);
  };
  const auto answers = [&](const kv::KvRead& view) {
    std::vector<Answer> out;
    for (std::size_t q = 500; q < 516; ++q) out.push_back(search_on(view, q));
    return out;
  };
  open();
  ASSERT_TRUE(create(table_def_to_schema(*docs_.def)).value());
  put_rows(0, 300);
  ASSERT_TRUE(create_index(VectorMetric::Cosine).value());
  put_rows(300, 310);
  const std::vector<Answer> before = answers(*snapshot());
  store_.reset();
  open();
  {
    auto snap = snapshot();
    const kv::testing::CountingRead uncached(*snap);
    EXPECT_EQ(answers(uncached), before);
    EXPECT_EQ(answers(*snap), before);
    EXPECT_EQ(answers(*snap), before);
  }
  store_.reset();
  std::filesystem::remove_all(dir);
}

TEST_P(AnnStoreCacheTest, SearchesBesideCommitsAndEvictionsReadOnlyLiveEntries) {
  // Readers on other threads find entries while commits drop them and a small budget evicts
  // them; each answer must still be the one the store gives without the cache (and, under the
  // address sanitizer, nothing read may have been given back).
  put_rows(0, 200);
  ASSERT_TRUE(create_index(VectorMetric::Cosine).value());
  cache().set_budget(96 * 1024);
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      for (std::size_t q = 500 + t; !done.load(); q = q == 599 ? 500 : q + 1) {
        auto snap = snapshot();
        const kv::testing::CountingRead uncached(*snap);
        if (search_on(*snap, q) != search_on(uncached, q)) ++mismatches;
      }
    });
  }
  for (std::int64_t id = 200; id < 240; ++id) {
    put_rows(id, id + 1);
    ASSERT_TRUE(remove(id - 150).value());
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_P(AnnStoreCacheTest, StaysWithinItsBudget) {
  put_rows(0, 200);
  ASSERT_TRUE(create_index(VectorMetric::Cosine).value());
  const std::size_t budget = 40 * 1024;
  cache().set_budget(budget);
  expect_cache_changes_nothing(*snapshot());
  const AnnStoreCache::Usage used = cache().usage();
  EXPECT_GT(used.entries, 0u);
  EXPECT_LE(used.bytes, budget);

  cache().set_budget(0);
  EXPECT_EQ(cache().usage().entries, 0u);
  expect_cache_changes_nothing(*snapshot());
  EXPECT_EQ(cache().usage().entries, 0u);
  EXPECT_EQ(cache().usage().bytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Stores, AnnStoreCacheTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
