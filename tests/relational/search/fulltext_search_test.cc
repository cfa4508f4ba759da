/*
 * Checks query parsing, hit ordering and BM25 ranking of full-text search. plain_search recomputes
 * each answer term by term, posting by posting. expect_plain_answers demands that fulltext_search
 * match that recomputation exactly, at two limits, with and without match_all. The comparison runs
 * on random documents across inserts, deletes, upserts, an open transaction and a reopened on-disk
 * store. Further tests pin down worked BM25 numbers, tie order, filters, rows missing behind
 * postings, missing or malformed lengths, match_all over many terms, and the errors returned for
 * unknown indexes or columns and for malformed stored data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fulltext_test_support.h"
#include "kv/keyspace.h"
#include "lsm/temp_dir.h"
#include "relational/row_read.h"

namespace vekdb::relational::testing {
namespace {

using Terms = std::vector<QueryTerm>;

// Words are lowercased and deduplicated in first-seen order, while an exact word and its prefix
// form stay two terms. Any non-word byte splits words, including the multibyte spaces U+3000 and
// U+00A0. A star marks a prefix only when it ends a word, so "foo*bar" gives two exact terms and
// repeated stars count as one. Input with no word characters gives no terms.
TEST(FullTextQuery, ParsesWordsIntoDistinctTerms) {
  const std::vector<std::pair<std::string, Terms>> cases = {
      {"Foo foo FOO", {{"foo", false}}},
      {"foo foo*", {{"foo", false}, {"foo", true}}},
      {"data-base*", {{"data", false}, {"base", true}}},
      {"foo*bar", {{"foo", false}, {"bar", false}}},
      {"foo**", {{"foo", true}}},
      {"b* a b*", {{"b", true}, {"a", false}}},
      {"a\xE3\x80\x80"
       "b\xC2\xA0"
       "c",
       {{"a", false}, {"b", false}, {"c", false}}},  // U+3000, U+00A0
      {"", {}},
      {" \t\n", {}},
      {"*", {}},
      {"-- *", {}},
  };
  for (const auto& [query, expected] : cases)
    EXPECT_EQ(parse_fulltext_query(query), expected) << query;
}

// Higher score first, ties by ascending key bytes: c (2.0), then a, ab and b (1.0). -0.0 ranks
// below 0.0 although the two compare equal as doubles, so z comes before the second a. -INFINITY
// is last.
TEST(FullTextQuery, HitOrder) {
  std::vector<FullTextHit> hits = {{"b", 1.0}, {"a", -0.0}, {"ab", 1.0},     {"z", 0.0},
                                   {"a", 1.0}, {"c", 2.0},  {"n", -INFINITY}};
  sort_fulltext_hits(hits);
  std::vector<std::string> keys;
  for (const auto& h : hits) keys.push_back(h.doc_key);
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "a", "ab", "b", "z", "a", "n"}));
}

class FullTextSearchTest : public FullTextTest {
 protected:
  // The index on docs.body exists before any row, so every later write in these tests keeps it up
  // to date.
  void SetUp() override {
    FullTextTest::SetUp();
    ASSERT_TRUE(create_index("docs", "body").value());
  }
};

// (id, score) of every hit, in rank order.
using Ranking = std::vector<std::pair<std::int64_t, double>>;

// The search of docs.body as its steps read, one query term, stored term and posting at a time,
// into a map of scores: what fulltext_search must answer through whatever shortcut, hit for hit
// and bit for bit.
Ranking plain_search(const kv::KvRead& view, std::string_view query, bool match_all,
                     const TableHandle& docs) {
  const std::vector<QueryTerm> terms = parse_fulltext_query(query);
  if (terms.empty()) return {};
  const FullTextStats stats = load_fulltext_stats(view, "docs", "body").value();
  const double n = static_cast<double>(stats.doc_count);
  // avgdl is total tokens over documents, raised to at least 1; with no documents it is 1. For
  // example, 2 tokens over 3 documents gives 0.67, which is raised to 1.
  const double avgdl =
      stats.doc_count > 0 ? std::max(static_cast<double>(stats.total_tokens) / n, 1.0) : 1.0;
  std::map<std::string, std::pair<double, std::size_t>> scores;  // score, query terms matched
  std::map<std::string, double> lengths;
  for (const QueryTerm& term : terms) {
    // An exact term scans keys of that term followed by the separator, so "ab" cannot reach "abc".
    // A prefix scans every stored term beginning with those bytes.
    std::string lower = term.prefix ? term.term : fts_posting_key(term.term, "");
    // When the prefix has no successor, the scan runs to the end of the key space.
    std::optional<std::string> upper = kv::prefix_successor(lower);
    const auto entries =
        view.kv_scan(fts_postings_keyspace("docs", "body"), kv::Bound::included(lower),
                     upper ? kv::Bound::excluded(*upper) : kv::Bound::unbounded())
            .value();
    // Postings are grouped by stored term, so a prefix term that expands to several stored terms
    // gives each one its own df.
    std::map<std::string, std::vector<std::pair<std::string, std::uint32_t>>> by_stored_term;
    for (const kv::KvPair& e : entries) {
      // A posting key is the stored term, a NUL byte, then the row's encoded key.
      const std::size_t nul = e.key.find('\0');
      by_stored_term[e.key.substr(0, nul)].emplace_back(e.key.substr(nul + 1),
                                                        *decode_fulltext_count(e.value));
    }
    std::set<std::string> matched;
    for (const auto& [stored, postings] : by_stored_term) {
      const double df = static_cast<double>(postings.size());
      // BM25 idf with +1 inside the log, so it stays positive even when every document holds the
      // term.
      const double idf = std::log(((n - df) + 0.5) / (df + 0.5) + 1.0);
      for (const auto& [doc, count] : postings) {
        if (!lengths.contains(doc)) {
          const auto stored_length = view.kv_get(fts_doc_keyspace("docs", "body"), doc).value();
          const auto length = stored_length ? decode_fulltext_count(*stored_length) : std::nullopt;
          // Lengths are read once per document and cached. A missing or undecodable length counts
          // as avgdl.
          lengths[doc] = length ? static_cast<double>(*length) : avgdl;
        }
        // BM25 with k1 1.2 and b 0.75. The operations are written in this order so results match
        // fulltext_search to the last bit.
        const double norm = ((lengths[doc] * 0.75) / avgdl + 0.25) * 1.2;
        const double tf = static_cast<double>(count);
        auto& [score, terms_matched] = scores[doc];
        score = ((idf * tf) * 2.2) / (norm + tf) + score;
        // matched is per query term: a document reached through two stored terms of one prefix
        // scores twice but counts as matching once.
        if (matched.insert(doc).second) ++terms_matched;
      }
    }
  }
  std::vector<FullTextHit> hits;
  for (const auto& [doc, scored] : scores) {
    // Under match_all, a document must have matched every parsed query term.
    if (!match_all || scored.second == terms.size()) hits.push_back({doc, scored.first});
  }
  sort_fulltext_hits(hits);
  Ranking out;
  for (const FullTextHit& hit : hits) {
    const PropValue pk = value::decode_sortable_value(Kind::Int, hit.doc_key).value();
    // Sorting happens before rows are looked up, and hits whose row no longer exists are dropped
    // from the ranking.
    if (get_row(view, docs, pk).value()) out.emplace_back(pk.as_int(), hit.score);
  }
  return out;
}

// Every query below, with and without match_all and at two limits, answers as plain_search does
// on `view`.
void expect_plain_answers(const kv::KvRead& view, const TableHandle& docs) {
  const std::vector<std::string> queries = {
      "every",    "every*", "e*",    "a",     "ab*",   "a ab abc",    "ab* b*", "b b*",
      "bc every", "none",   "none*", "zz* a", "abc b", "c* every* b", "*",      "every none"};
  for (const std::string& query : queries) {
    for (bool match_all : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "'" << query << "' match_all " << match_all);
      const Ranking plain = plain_search(view, query, match_all, docs);
      // Limit 3 cuts most rankings short, while 1000 exceeds any hit count here.
      for (std::uint32_t limit : {3u, 1000u}) {
        Ranking got;
        const auto hits = fulltext_search(view, docs, "body", query, limit, match_all, nullptr);
        for (const ScoredRow& r : hits.value()) got.emplace_back(r.row.pk.as_int(), r.score);
        const Ranking want(plain.begin(),
                           plain.begin() + static_cast<std::ptrdiff_t>(
                                               std::min<std::size_t>(limit, plain.size())));
        EXPECT_EQ(got, want) << "limit " << limit;
      }
    }
  }
}

// Documents drawn from a few words that share prefixes; "every" is in each of them and "none" in
// none. Some rows have no text or an empty one.
std::vector<PropMap> drawn_rows(int count, std::uint32_t seed) {
  const char* const words[] = {"a", "ab", "abc", "abd", "b", "ba", "bc", "c", "cab"};
  std::mt19937 rng(seed);
  std::vector<PropMap> rows;
  for (int i = 0; i < count; ++i) {
    std::string body = "every";
    // Zero to eight extra words follow "every".
    for (unsigned k = rng() % 9; k > 0; --k) body += std::string(" ") + words[rng() % 9];
    // Ids fall in [-100, 299], so draws repeat ids; with upsert they rewrite earlier rows, and
    // negative ids give the delete below something to remove.
    const std::int64_t id = static_cast<std::int64_t>(rng() % 400) - 100;
    // About one row in 11 gets a null body and about one in 13 of the rest an empty one; neither
    // contains "every".
    rows.push_back(rng() % 11 == 0   ? M({{"id", I(id)}, {"body", Null()}})
                   : rng() % 13 == 0 ? M({{"id", I(id)}, {"body", S("")}})
                                     : M({{"id", I(id)}, {"body", S(body)}}));
  }
  return rows;
}

TEST_P(FullTextSearchTest, Bm25OfTheTwoRowExample) {
  put_bodies({"apple banana", "apple apple cherry"});
  EXPECT_EQ(stats(), (FullTextStats{2, 5}));
  // Traced: N 2 and avgdl 2.5. For apple, df 2 gives idf ln(1.2) = 0.18232. Row 2 (dl 3, tf 2) has
  // norm 1.38, so 0.18232*2*2.2/3.38 = 0.23734. Row 1 (dl 2, tf 1) has norm 1.02, so
  // 0.18232*2.2/2.02 = 0.19857.
  const double apple_1 = 0.1985680322, apple_2 = 0.2373416716;

  auto apple = search("apple").value();
  ASSERT_EQ(ids(apple), (std::vector<std::int64_t>{2, 1}));
  EXPECT_NEAR(apple[0].score, apple_2, 5e-11);
  EXPECT_NEAR(apple[1].score, apple_1, 5e-11);
  EXPECT_TRUE(value::prop_value_eq(*apple[1].row.values.find("body"), S("apple banana")));

  auto both = search("apple cherry").value();
  ASSERT_EQ(ids(both), (std::vector<std::int64_t>{2, 1}));
  // Adds cherry for row 2: idf ln 2 = 0.69315, giving 0.69315*2.2/2.38 = 0.64072, and 0.23734 +
  // 0.64072 = 0.87807.
  EXPECT_NEAR(both[0].score, 0.8780659561, 5e-11);
  // Row 1 has no cherry, so its score is its apple score alone.
  EXPECT_EQ(both[1].score, apple[1].score);
  // Under match_all, only row 2 holds both terms.
  EXPECT_EQ(ids(search("apple cherry", 10, true).value()), (std::vector<std::int64_t>{2}));

  // A prefix reaches the same postings and gives the same bits.
  auto prefix = search("app*").value();
  ASSERT_EQ(ids(prefix), (std::vector<std::int64_t>{2, 1}));
  // app* expands only to apple, so the sum is the same single term.
  EXPECT_EQ(prefix[0].score, apple[0].score);
  EXPECT_EQ(prefix[1].score, apple[1].score);
  EXPECT_EQ(ids(search("app* cherry", 10, true).value()), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(ids(search("apple", 1).value()), (std::vector<std::int64_t>{2}));
}

TEST_P(FullTextSearchTest, EveryQueryTermAndStoredTermContributes) {
  put_bodies({"ab", "abc", "abc abd", "foo", "zzz"});
  // An exact term and its prefix form count twice.
  const double foo = search("foo").value()[0].score;
  EXPECT_EQ(search("Foo foo FOO").value()[0].score, foo);
  // Adding the same value to itself is exact, so equality with foo + foo holds bit for bit.
  EXPECT_EQ(search("foo foo*").value()[0].score, foo + foo);

  // A prefix term scores each stored term it expands to, in byte order, each with its own df.
  auto prefix = search("ab*").value();
  // ab* expands to ab, abc and abd. Row 3 sums abc and abd. Row 1's ab has df 1, while row 2's abc
  // has df 2, so row 1 ranks above row 2.
  ASSERT_EQ(ids(prefix), (std::vector<std::int64_t>{3, 1, 2}));
  auto spelled = search("abc abd").value();
  ASSERT_EQ(ids(spelled)[0], 3);
  // Stored terms are added in byte order, abc then abd, which is the order the spelled-out query
  // adds them.
  EXPECT_EQ(prefix[0].score, spelled[0].score);
  EXPECT_EQ(prefix[1].score, search("ab").value()[0].score);

  // data-base* is data and the prefix base.
  put({M({{"id", I(10)}, {"body", S("database")}}),
       M({{"id", I(11)}, {"body", S("data baseline")}})});
  // "database" is a single word, so only row 11 holds both data and a word starting with base.
  EXPECT_EQ(ids(search("data-base*", 10, true).value()), (std::vector<std::int64_t>{11}));
}

TEST_P(FullTextSearchTest, AnswersAsThePlainSearchDoes) {
  {
    SCOPED_TRACE("empty index");
    expect_plain_answers(*snapshot(), docs_);
  }
  put({M({{"id", I(1)}, {"body", S("every ab abc")}})});
  {
    SCOPED_TRACE("one document");
    expect_plain_answers(*snapshot(), docs_);
  }
  // Upserts 150 random rows, overwriting repeated ids.
  put(drawn_rows(150, 1), true);
  {
    SCOPED_TRACE("many documents");
    expect_plain_answers(*snapshot(), docs_);
  }
  // Deletes and updates with the index live; then a transaction's own view before it is dropped,
  // and the store after.
  write([&](kv::KvWrite& w) -> Result<void> {
    Query some;
    some.filter.push_back(cmp("id", CompareOp::Lt, I(0)));
    if (auto r = delete_rows(w, docs_, some); !r) return value::fail(r.error());
    if (auto r = insert_rows(w, docs_, drawn_rows(60, 2), true); !r) return value::fail(r.error());
    return {};
  });
  {
    SCOPED_TRACE("after deletes and updates");
    expect_plain_answers(*snapshot(), docs_);
  }
  {
    auto txn = begin();
    // The transaction's own deletes and inserts are visible to searches on it before commit.
    ASSERT_TRUE(delete_rows(*txn, docs_, Query{}).has_value());
    ASSERT_TRUE(insert_rows(*txn, docs_, drawn_rows(20, 3), true).has_value());
    SCOPED_TRACE("inside a transaction");
    expect_plain_answers(*txn, docs_);
  }
  // The transaction ended without commit, so the store answers from the state before it.
  SCOPED_TRACE("after a dropped transaction");
  expect_plain_answers(*snapshot(), docs_);
}

TEST(FullTextSearchOnDisk, AnswersAsThePlainSearchDoesAfterReopening) {
  const std::string dir = lsm::testing::make_temp_dir("vekdb-fulltext");
  const std::string path = dir + "/db";
  const TableHandle docs = valid(schema("docs", {col("id", Kind::Int), col("body", Kind::Str)}));
  {
    auto store = lsm::open_lsm_store(path, lsm::LsmOptions{}).value();
    auto txn = store->kv_begin_write().value();
    ASSERT_TRUE(create_table(*txn, docs).has_value());
    ASSERT_TRUE(insert_rows(*txn, docs, drawn_rows(150, 4), true).has_value());
    // The index is created after the rows, so this covers backfill rather than upkeep on insert.
    ASSERT_TRUE(create_fulltext_index(*txn, "docs", "body").has_value());
    ASSERT_TRUE(txn->kv_commit().has_value());
  }
  {
    auto store = lsm::open_lsm_store(path, lsm::LsmOptions{}).value();
    expect_plain_answers(*store->kv_begin_read().value(), docs);
  }
  std::filesystem::remove_all(dir);
}

TEST_P(FullTextSearchTest, TiesGoByDocumentKey) {
  put({M({{"id", I(10)}, {"body", S("same")}}), M({{"id", I(-1)}, {"body", S("same")}}),
       M({{"id", I(3)}, {"body", S("same")}}), M({{"id", I(-20)}, {"body", S("same")}})});
  // Equal scores go by encoded key bytes, and the sortable Int encoding orders -20, -1, 3, 10
  // numerically.
  EXPECT_EQ(ids(search("same").value()), (std::vector<std::int64_t>{-20, -1, 3, 10}));
}

TEST_P(FullTextSearchTest, StrKeysRankAndDecode) {
  const TableHandle named = valid(schema("named", {col("k", Kind::Str), col("v", Kind::Str)}, "k"));
  ASSERT_TRUE(create(table_def_to_schema(*named.def)).value());
  write([&](kv::KvWrite& w) {
    return insert_rows(w, named,
                       std::vector<PropMap>{M({{"k", S("b")}, {"v", S("same")}}),
                                            M({{"k", S("ab")}, {"v", S("same")}}),
                                            M({{"k", S("a")}, {"v", S("same")}})},
                       false);
  });
  ASSERT_TRUE(create_index("named", "v").value());
  auto snap = snapshot();
  auto hits = fulltext_search(*snap, named, "v", "same", 10, false, nullptr).value();
  std::vector<std::string> keys;
  for (const ScoredRow& r : hits) keys.push_back(r.row.pk.as_str());
  // Str keys tie-break by their bytes and decode back as Str primary keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "ab", "b"}));
}

TEST_P(FullTextSearchTest, FilterAndMissingRowsReadFurtherDownTheRanking) {
  // Longer documents score lower: row i holds "w" and i - 1 fillers, so the ranking is 1, 2, ...
  std::vector<std::string> bodies;
  for (int i = 1; i <= 40; ++i) {
    std::string body = "w";
    for (int k = 1; k < i; ++k) body += " f";
    bodies.push_back(body);
  }
  put_bodies(bodies);
  auto ranked = ids(search("w", 100).value());
  ASSERT_EQ(ranked.size(), 40u);
  for (std::size_t i = 0; i < ranked.size(); ++i)
    EXPECT_EQ(ranked[i], static_cast<std::int64_t>(i + 1));

  // Only every seventh row passes: the ranking windows grow until three are found.
  const Filter filter = in("id", {I(7), I(14), I(21), I(28), I(35)});
  // 7, 14, 21, 28 and 35 are the only ids that pass the filter, and they sit at ranks 7 to 35.
  EXPECT_EQ(ids(search("w", 3, false, &filter).value()), (std::vector<std::int64_t>{7, 14, 21}));
  EXPECT_EQ(ids(search("w", 10, false, &filter).value()),
            (std::vector<std::int64_t>{7, 14, 21, 28, 35}));

  // A posting whose row is gone is skipped, and the next hit takes its place.
  write([&](kv::KvWrite& w) { return w.kv_delete("docs", int_key(1)); });
  EXPECT_EQ(ids(search("w", 2).value()), (std::vector<std::int64_t>{2, 3}));
}

TEST_P(FullTextSearchTest, MissingOrMalformedLengthCountsAsAverage) {
  // avgdl 2: x y has exactly the average length, so once the other two lengths are unreadable
  // all three documents score alike. Lengths are read by one walk over the length key space when
  // x is in many of the documents and one by one when it is in few (after the fillers).
  for (int fillers : {0, 40}) {
    SCOPED_TRACE(fillers);
    // Each pass clears docs so its ids restart at 1 and statistics reflect only that pass.
    write([&](kv::KvWrite& w) { return delete_rows(w, docs_, Query{}); });
    std::vector<std::string> bodies = {"x", "x y y", "x y"};
    // 40 "zz zz" fillers keep avgdl at 2, since 86 tokens over 43 documents is 2. They make x rare
    // enough to take the one-by-one length path.
    bodies.resize(bodies.size() + static_cast<std::size_t>(fillers), "zz zz");
    put_bodies(bodies);
    auto before = search("x").value();
    // Before tampering, row lengths are 1, 3 and 2, so shorter rows rank first: 1, 3, 2.
    ASSERT_EQ(ids(before), (std::vector<std::int64_t>{1, 3, 2}));
    write([&](kv::KvWrite& w) -> Result<void> {
      if (auto r = w.kv_put(fts_doc_keyspace("docs", "body"), int_key(1), "\x01\x02\x03"); !r) {
        return r;
      }
      return w.kv_delete(fts_doc_keyspace("docs", "body"), int_key(2));
    });
    auto after = search("x").value();
    ASSERT_EQ(ids(after), (std::vector<std::int64_t>{1, 2, 3}));
    // All three now use length 2, row 3's real length, so each equals row 3's earlier score and
    // ties fall to key order.
    for (const ScoredRow& r : after) EXPECT_EQ(r.score, before[1].score);
  }
}

TEST_P(FullTextSearchTest, AverageLengthIsAtLeastOne) {
  put_bodies({"", "", "a b"});
  // Empty bodies count as documents with zero tokens, unlike null bodies, giving 3 documents and 2
  // tokens.
  EXPECT_EQ(stats(), (FullTextStats{3, 2}));
  // N 3, df 1, tf 1, dl 2, avgdl raised from 2/3 to 1.
  const double idf = std::log(((3.0 - 1.0) + 0.5) / (1.0 + 0.5) + 1.0);
  const double norm = ((2.0 * 0.75) / 1.0 + 0.25) * 1.2;
  const double expected = ((idf * 1.0) * 2.2) / (norm + 1.0);
  auto hits = search("a").value();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].score, expected);
}

TEST_P(FullTextSearchTest, MatchAllRequiresEveryOneOfManyTerms) {
  std::vector<std::string> words;
  std::string all;
  for (int i = 0; i < 65; ++i) {
    words.push_back("t" + std::to_string(i));
    all += words.back() + " ";
  }
  auto without = [&](int skipped) {
    std::string text;
    for (int i = 0; i < 65; ++i) {
      if (i != skipped) text += words[static_cast<std::size_t>(i)] + " ";
    }
    return text;
  };
  // Row 2 lacks only the last term, row 3 only term 63, row 4 only the first.
  put_bodies({all, without(64), without(63), without(0)});
  EXPECT_EQ(ids(search(all, 10, true).value()), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(search(all, 10, false).value().size(), 4u);
}

TEST_P(FullTextSearchTest, MatchAllKeepsTheScoresOfTheDocumentsItKeeps) {
  // A prefix term is matched through any of its stored terms, and twice through two of them.
  put_bodies({"abc x", "abd", "x abd abe", "x", "abc abd"});
  struct Case {
    const char* query;
    std::vector<std::int64_t> all;  // the ids under match_all, in rank order
  };
  // In "ab* x", row 3 reaches ab* through abd and abe. In "abd ab*", rows 2, 3 and 5 hold abd.
  // Only row 3 holds abe, x and abd together. "nothing" occurs nowhere, so match_all keeps no row.
  for (const Case& c : {Case{"ab* x", {3, 1}}, Case{"x ab*", {3, 1}}, Case{"abd ab*", {3, 5, 2}},
                        Case{"abe x abd", {3}}, Case{"abc nothing", {}}}) {
    SCOPED_TRACE(c.query);
    const auto any = search(c.query, 10, false).value();
    const auto all = search(c.query, 10, true).value();
    ASSERT_EQ(ids(all), c.all);
    // Each kept document scores exactly as it does without match_all.
    const std::vector<std::int64_t> any_ids = ids(any);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto same = std::find(any_ids.begin(), any_ids.end(), c.all[i]);
      ASSERT_NE(same, any_ids.end());
      EXPECT_EQ(any[static_cast<std::size_t>(same - any_ids.begin())].score, all[i].score);
    }
  }
}

TEST_P(FullTextSearchTest, ChecksBeforeTheLimitAndNoTerms) {
  put_bodies({"text"});
  const Filter unknown = cmp("nope", CompareOp::Eq, I(1));
  for (std::uint32_t limit : {0u, 10u}) {
    // Only body is indexed. Even with limit 0, an unindexed or unknown column is reported rather
    // than an empty answer.
    EXPECT_EQ(search("text", limit, false, nullptr, "title").error(),
              CoreError::invalid_query("'docs.title' has no full-text index (create one first)"));
    EXPECT_EQ(search("text", limit, false, nullptr, "missing").error(),
              CoreError::invalid_query("'docs.missing' has no full-text index (create one first)"));
    EXPECT_EQ(search("text", limit, false, &unknown).error(),
              CoreError::schema_mismatch("docs", "unknown column 'nope'"));
  }
  // Malformed statistics fail only a search that reads them.
  write([&](kv::KvWrite& w) {
    // Writes a stats value that does not decode as statistics.
    return w.kv_put(kMetaKeyspace, fts_stat_key("docs", "body"), std::string(15, '\0'));
  });
  // Limit 0 and a query with no terms answer empty without reading the statistics.
  EXPECT_TRUE(search("text", 0).value().empty());
  EXPECT_TRUE(search(" * ", 10).value().empty());
  EXPECT_EQ(search("text", 10).error(),
            CoreError::corruption("full-text statistics for 'docs.body' are malformed"));
}

TEST_P(FullTextSearchTest, MalformedPostings) {
  put_bodies({"apple"});
  const std::string_view space = fts_postings_keyspace("docs", "body");
  struct Case {
    std::string key, value, query;
    CoreError expected;
  };
  // Cases: a key with no separator that the app* scan reaches, a count value too short to decode,
  // and a row key that is not a sortable Int.
  const std::vector<Case> cases = {
      {"applesauce", be32(1), "app*", CoreError::corruption("malformed full-text posting")},
      {fts_posting_key("apple", int_key(2)), "\x01", "apple",
       CoreError::corruption("malformed term frequency")},
      {fts_posting_key("apple", "abc"), be32(1), "apple",
       CoreError::encoding("corrupt sortable int key")},
  };
  for (const Case& c : cases) {
    // Each case writes into its own uncommitted transaction, so corruption never carries over to
    // the next case.
    auto txn = begin();
    ASSERT_TRUE(txn->kv_put(space, c.key, c.value).has_value());
    EXPECT_EQ(fulltext_search(*txn, docs_, "body", c.query, 10, false, nullptr).error(), c.expected)
        << c.query;
  }
}

// Runs every FullTextSearchTest once per store kind that store_factories yields.
INSTANTIATE_TEST_SUITE_P(Stores, FullTextSearchTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
