// Full-text changes held back and written together (a batch of row writes, an index's backfill)
// must store exactly what writing each document as it comes stores: the same postings, lengths
// and statistics, byte for byte, whatever the order and repetition of the changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "fulltext_test_support.h"
#include "relational/search/fulltext_document.h"
#include "relational/search/fulltext_write_batch.h"
#include "relational/search/tokenizer.h"

namespace vekdb::relational::testing {
namespace {

// One document added (+1) or removed (-1) in the index of docs.column.
struct DocChange {
  // The index this change goes to, "body" or "title" of table docs; both share the "meta" key
  // space for their statistics.
  std::string column;
  // Row key, turned into the document key by int_key, so negative ids such as -3 are valid keys.
  std::int64_t id;
  std::string text;
  // index_plainly treats any value above 0 as an add and anything else as a removal.
  int delta;
};
using Changes = std::vector<DocChange>;

// The writes of one document made one by one as they come, the statistics read back through the
// transaction each time: the path that held changes must match.
Result<void> index_plainly(kv::KvWrite& w, const DocChange& c) {
  // The same key names the document in its postings and in its length entry, so a removal deletes
  // both.
  const std::string doc_key = int_key(c.id);
  const std::vector<std::string> tokens = tokenize_text(c.text);
  // The map merges repeated tokens and orders terms, so "x y x x" gives x with 3 and y with 1,
  // written in that order.
  std::map<std::string, std::uint32_t> counts;
  for (const std::string& token : tokens) ++counts[token];
  const bool adding = c.delta > 0;
  for (const auto& [term, tf] : counts) {
    const std::string key = fts_posting_key(term, doc_key);
    const std::string_view space = fts_postings_keyspace("docs", c.column);
    // A removal deletes the posting whatever its count, so removing a document twice deletes keys
    // already gone.
    if (auto r = adding ? w.kv_put(space, key, be32(tf)) : w.kv_delete(space, key); !r) return r;
  }
  const std::string_view lengths = fts_doc_keyspace("docs", c.column);
  // The length counts every token with repeats: 4 for "x y x x", 0 for an empty text.
  const auto length = static_cast<std::uint32_t>(tokens.size());
  if (auto r = adding ? w.kv_put(lengths, doc_key, be32(length)) : w.kv_delete(lengths, doc_key);
      !r) {
    return r;
  }
  // The statistics are read through w, so each change sees what earlier changes of the same
  // transaction wrote.
  auto stats = load_fulltext_stats(w, "docs", c.column);
  if (!stats) return value::fail(stats.error());
  if (adding) {
    stats->doc_count += 1;
    stats->total_tokens += tokens.size();
  } else {
    // Both counters stop at zero: removing document 1 a second time after every document is gone
    // leaves 0 and 0 instead of wrapping.
    stats->doc_count = stats->doc_count > 0 ? stats->doc_count - 1 : 0;
    stats->total_tokens =
        stats->total_tokens > tokens.size() ? stats->total_tokens - tokens.size() : 0;
  }
  // The statistics are rewritten on removals too, so every path must leave the same stat key in
  // "meta".
  return w.kv_put(kMetaKeyspace, fts_stat_key("docs", c.column), encode_fulltext_stats(*stats));
}

class FullTextWriteBatchTest : public FullTextTest {
 protected:
  // "meta" and the key spaces of the indexes of docs.body and docs.title.
  std::vector<std::string> both_indexes_spaces() {
    // Each list holds "meta"; title's copy is skipped so the shared space is dumped once.
    std::vector<std::string> spaces = index_keyspaces("body");
    for (const std::string& space : index_keyspaces("title")) {
      if (space != "meta") spaces.push_back(space);
    }
    return spaces;
  }
  // Dumps of the same spaces make the paths comparable key by key and byte by byte.
  Dump both_indexes() { return lsm::testing::dump_keyspaces(*snapshot(), both_indexes_spaces()); }
  void commit(const std::function<Result<void>(kv::KvWrite&)>& f) {
    auto r = write(f);
    // The assertion only leaves this helper, so the caller continues after a failed commit.
    ASSERT_TRUE(r.has_value()) << value::fmt_core_error(r.error());
  }
};

TEST_P(FullTextWriteBatchTest, HeldChangesStoreWhatPlainWritesStore) {
  // Indexed plainly in a transaction of its own before every path, so the cases remove and rewrite
  // stored documents.
  const Changes committed = {{"body", 1, "old shared words", +1}, {"body", 2, "shared again", +1}};
  // Enough postings that a store takes them in runs, more than one of them: documents of 25
  // words out of 60, keys descending, one committed document removed among them and the other
  // given a new text.
  Changes many = {{"body", 1, "old shared words", -1}};
  for (std::int64_t id = 700; id > 0; --id) {
    if (id == 2) continue;
    std::string text = "shared";
    // Words repeat within a text: for id 60, (60 * k) % 60 is 0 for every k, so w0 has a count of
    // 25 and the length is 26.
    for (std::int64_t k = 1; k <= 25; ++k) text += " w" + std::to_string((id * k) % 60);
    many.push_back({"body", id, text, +1});
    // Document 2 is removed midway instead of being re-added, which is why id 2 is skipped above.
    if (id == 300) many.push_back({"body", 2, "shared again", -1});
  }
  const std::vector<std::pair<std::string, Changes>> cases = {
      {"many documents", many},
      {"nothing", {}},
      {"one document", {{"body", 9, "a single one", +1}}},
      {"keys out of order, repeats, a term in every document, an empty text",
       {{"body", 7, "x y x x", +1},
        {"body", -3, "y", +1},
        {"body", 5, "", +1},
        {"body", 4, "-- !!", +1},
        {"body", 6, "y Y ΣΑΣ", +1}}},
      {"a document removed and added again, twice",
       {{"body", 1, "old shared words", -1},
        {"body", 1, "new words", +1},
        {"body", 1, "new words", -1},
        {"body", 1, "newer shared", +1}}},
      {"a document added and removed",
       {{"body", 8, "gone soon", +1}, {"body", 8, "gone soon", -1}}},
      {"every document removed, then one removed again",
       {{"body", 2, "shared again", -1},
        {"body", 1, "old shared words", -1},
        {"body", 1, "old shared words", -1}}},
      {"a removal from an index without statistics", {{"title", 3, "never indexed", -1}}},
      {"two indexes interleaved",
       {{"title", 2, "Title", +1},
        {"body", 3, "body three", +1},
        {"title", 2, "Title", -1},
        {"title", 3, "title three", +1},
        {"title", 2, "title two", +1},
        {"body", 2, "shared again", -1}}},
  };
  for (const auto& [name, changes] : cases) {
    SCOPED_TRACE(name);
    auto plain = [&](kv::KvWrite& w) -> Result<void> {
      for (const DocChange& c : changes) {
        if (auto r = index_plainly(w, c); !r) return r;
      }
      return {};
    };
    auto each = [&](kv::KvWrite& w) -> Result<void> {
      for (const DocChange& c : changes) {
        auto r = fulltext_index_document(w, "docs", c.column, int_key(c.id), c.text, c.delta);
        if (!r) return r;
      }
      return {};
    };
    // All changes are recorded first and written by one apply; record gets w because it reads the
    // index's statistics.
    auto held = [&](kv::KvWrite& w) -> Result<void> {
      FulltextWriteBatch batch;
      for (const DocChange& c : changes) {
        auto r = batch.record(w, "docs", c.column, int_key(c.id), c.text, c.delta);
        if (!r) return r;
      }
      return batch.apply(w);
    };
    std::vector<Dump> dumps;
    // dumps[0] comes from the plain path, which the other two must match.
    for (const auto& path : {std::function<Result<void>(kv::KvWrite&)>(plain), {each}, {held}}) {
      // A fresh store for each path, so earlier paths leave nothing behind.
      store_ = GetParam().make();
      commit([&](kv::KvWrite& w) -> Result<void> {
        for (const DocChange& c : committed) {
          if (auto r = index_plainly(w, c); !r) return r;
        }
        return {};
      });
      commit(path);
      dumps.push_back(both_indexes());
    }
    EXPECT_EQ(dumps[1], dumps[0]) << "one document at a time";
    EXPECT_EQ(dumps[2], dumps[0]) << "held back";
  }
}

TEST_P(FullTextWriteBatchTest, MalformedStatisticsFailTheFirstChangeOfTheirIndex) {
  commit([](kv::KvWrite& w) {
    // Bytes that the expected error reports as malformed statistics for docs.title.
    return w.kv_put(kMetaKeyspace, fts_stat_key("docs", "title"), std::string(15, '\x01'));
  });
  const CoreError error = failing_write_keeps(
      [&](kv::KvWrite& w) -> Result<void> {
        FulltextWriteBatch batch;
        // The body change is recorded without error, so the failure must come from title's first
        // change, not from apply.
        if (auto r = batch.record(w, "docs", "body", int_key(1), "fine", +1); !r) return r;
        return batch.record(w, "docs", "title", int_key(1), "fails", +1);
      },
      both_indexes_spaces());
  EXPECT_EQ(error, CoreError::corruption("full-text statistics for 'docs.title' are malformed"));
}

TEST_P(FullTextWriteBatchTest, RowBatchesAndBackfillsIndexAsSingleRowWritesDo) {
  // title defaults to Null; rows whose body is Null, as in "no documents", add nothing to the body
  // index.
  auto row = [](std::int64_t id, PropValue body, PropValue title = Null()) {
    return M({{"id", I(id)}, {"body", std::move(body)}, {"title", std::move(title)}});
  };
  const std::vector<std::pair<std::string, std::vector<PropMap>>> cases = {
      {"no documents", {row(1, Null()), row(2, Null())}},
      {"one document", {row(1, S("only one"))}},
      {"keys out of order, a row written twice, texts without tokens",
       {row(5, S("Five five"), S("t")), row(-2, S("minus two")), row(3, S("")),
        row(5, S("five again"), S("t")), row(4, S("--")), row(1, Null(), S("title only")),
        row(5, S("five last"))}},
  };
  for (const auto& [name, rows] : cases) {
    SCOPED_TRACE(name);
    auto create_both = [&](kv::KvWrite& w) -> Result<void> {
      for (const char* column : {"title", "body"}) {
        if (auto r = create_fulltext_index(w, "docs", column); !r) return value::fail(r.error());
      }
      return {};
    };
    auto insert = [&](kv::KvWrite& w, std::span<const PropMap> batch) -> Result<void> {
      auto r = insert_rows(w, docs_, batch, true);
      if (!r) return value::fail(r.error());
      return {};
    };
    std::vector<Dump> dumps;
    // Row by row with the indexes live; all rows in one batch; the indexes created over the rows.
    for (int path = 0; path < 3; ++path) {
      store_ = GetParam().make();
      ASSERT_TRUE(create(table_def_to_schema(*docs_.def)).value());
      // The indexes exist before the rows on paths 0 and 1 and are created after them, by
      // backfill, on path 2.
      if (path < 2) commit(create_both);
      commit([&](kv::KvWrite& w) -> Result<void> {
        if (path > 0) return insert(w, rows);
        for (const PropMap& one : rows) {
          // A span of one row makes each insert a batch of its own.
          if (auto r = insert(w, std::span<const PropMap>(&one, 1)); !r) return r;
        }
        return {};
      });
      if (path == 2) commit(create_both);
      dumps.push_back(both_indexes());
    }
    EXPECT_EQ(dumps[1], dumps[0]) << "one batch";
    EXPECT_EQ(dumps[2], dumps[0]) << "created over the rows";
  }
}

// A batch that fails part way leaves the indexes as they were once its transaction is dropped,
// whether a row or the index itself fails.
TEST_P(FullTextWriteBatchTest, FailedRowBatchesLeaveTheIndexesAlone) {
  ASSERT_TRUE(create_index("docs", "body").value());
  put({M({{"id", I(1)}, {"body", S("first")}})});
  auto two_rows = [&](std::int64_t second) {
    // second is captured by value, so each returned write keeps its own id after two_rows returns.
    return [&, second](kv::KvWrite& w) {
      // Row 9 comes first, so the failing second row stops a batch that has already taken a
      // document.
      return insert_rows(w, docs_,
                         std::vector<PropMap>{M({{"id", I(9)}, {"body", S("new words")}}),
                                              M({{"id", I(second)}, {"body", S("more")}})},
                         false);
    };
  };
  // Row 1 already exists, so the second row fails as a duplicate, and the body index must not keep
  // row 9's words.
  EXPECT_EQ(failing_write_keeps(two_rows(1), both_indexes_spaces()),
            CoreError::duplicate_key("docs", "1"));
  commit([](kv::KvWrite& w) {
    // Body's statistics are replaced by bytes reported as malformed, so the next batch fails in
    // the index, not in a row.
    return w.kv_put(kMetaKeyspace, fts_stat_key("docs", "body"), std::string(17, '\x01'));
  });
  EXPECT_EQ(failing_write_keeps(two_rows(2), both_indexes_spaces()),
            CoreError::corruption("full-text statistics for 'docs.body' are malformed"));
}

// Every test runs once for each store factory, named by factory_name.
INSTANTIATE_TEST_SUITE_P(Stores, FullTextWriteBatchTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
