#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fulltext_test_support.h"
#include "relational/search/fulltext_document.h"
#include "relational/search/tokenizer.h"

namespace vekdb::relational::testing {
namespace {

using Tokens = std::vector<std::string>;

TEST(Tokenizer, SplitsAtNonWordCharactersAndLowerCases) {
  const std::vector<std::pair<std::string, Tokens>> cases = {
      {"Hello, World! hello", {"hello", "world", "hello"}},
      {"snake_case x86", {"snake", "case", "x86"}},
      {"", {}},
      {"-- !!", {}},
      {"foo*bar", {"foo", "bar"}},
      {"\xC3\x80"
       "B\xC2\xB2",
       {"\xC3\xA0"
        "b\xC2\xB2"}},                                             // ÀB² is one term: ² is No
      {"\xCE\xA3\xCE\x91\xCE\xA3", {"\xCF\x83\xCE\xB1\xCF\x82"}},  // ΣΑΣ -> σας
      {"\xC4\xB0", {"i\xCC\x87"}},                                 // İ -> i + U+0307
      {"na\xC3\xAFve\xE2\x80\x94"
       "caf\xC3\xA9",
       {"na\xC3\xAFve", "caf\xC3\xA9"}},                           // em dash
      {"\xE2\x85\xA0\xE4\xB8\xAD", {"\xE2\x85\xB0\xE4\xB8\xAD"}},  // Ⅰ (Nl) lowers to ⅰ
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(tokenize_text(text), expected) << text;
}

TEST(Tokenizer, IllFormedBytesSeparate) {
  const std::vector<std::pair<std::string, Tokens>> cases = {
      {"ab\xFF"
       "cd",
       {"ab", "cd"}},
      {"ab\xC0\xAF"
       "cd",
       {"ab", "cd"}},  // overlong '/'
      {"ab\xED\xA0\x80"
       "cd",
       {"ab", "cd"}},        // surrogate
      {"\x80\x80x", {"x"}},  // stray continuation bytes
      {"ab\xC3", {"ab"}},    // cut off at the end
      {"ab\xE4\xB8", {"ab"}},
      {"ab\xF0\x9F\x98", {"ab"}},
  };
  for (const auto& [text, expected] : cases) {
    // An exact-size heap copy, so that a read past the end is caught by AddressSanitizer.
    auto exact = std::make_unique<char[]>(text.size());
    std::memcpy(exact.get(), text.data(), text.size());
    EXPECT_EQ(tokenize_text(std::string_view(exact.get(), text.size())), expected);
  }
}

class FullTextIndexTest : public FullTextTest {};

TEST_P(FullTextIndexTest, AddAndRemoveOneDocument) {
  const std::string key = int_key(7);
  write([&](kv::KvWrite& w) {
    return fulltext_index_document(w, "docs", "body", key, "Hello, World! hello", +1);
  });
  const std::vector<kv::KvPair> expected = {{fts_posting_key("hello", key), be32(2)},
                                            {fts_posting_key("world", key), be32(1)}};
  EXPECT_EQ(postings(), expected);
  EXPECT_EQ(lengths(), (std::vector<kv::KvPair>{{key, be32(3)}}));
  EXPECT_EQ(stats(), (FullTextStats{1, 3}));

  // A text without tokens is still a document.
  write([&](kv::KvWrite& w) {
    return fulltext_index_document(w, "docs", "body", int_key(8), "-- !!", +1);
  });
  EXPECT_EQ(postings().size(), 2u);
  EXPECT_EQ(lengths().back(), (kv::KvPair{int_key(8), be32(0)}));
  EXPECT_EQ(stats(), (FullTextStats{2, 3}));

  // Removing both leaves a record of zeros, not an absent key; removing again saturates.
  for (int round = 0; round < 2; ++round) {
    write([&](kv::KvWrite& w) -> Result<void> {
      if (auto r = fulltext_index_document(w, "docs", "body", key, "Hello, World! hello", -1); !r) {
        return r;
      }
      return fulltext_index_document(w, "docs", "body", int_key(8), "", 0);
    });
  }
  EXPECT_TRUE(postings().empty());
  EXPECT_TRUE(lengths().empty());
  EXPECT_EQ(stats_bytes(), std::string(16, '\0'));
}

TEST_P(FullTextIndexTest, RowWritesKeepTheIndexCurrent) {
  ASSERT_TRUE(create_index("docs", "body").value());
  put({M({{"id", I(1)}, {"body", S("red fox")}}), M({{"id", I(2)}, {"body", Null()}}),
       M({{"id", I(3)}, {"title", S("no body")}})});
  EXPECT_EQ(stats(), (FullTextStats{1, 2}));
  EXPECT_EQ(lengths().size(), 1u);

  // Null to text adds the document; a changed text replaces the old terms; back to Null removes.
  auto set_body = [&](std::int64_t id, PropValue body) {
    write([&](kv::KvWrite& w) {
      Query q;
      q.filter.push_back(cmp("id", CompareOp::Eq, I(id)));
      return update_rows(w, docs_, q, Pairs{{"body", std::move(body)}});
    });
  };
  set_body(2, S("blue fox"));
  EXPECT_EQ(stats(), (FullTextStats{2, 4}));
  set_body(1, S("green"));
  const std::vector<kv::KvPair> expected = {{fts_posting_key("blue", int_key(2)), be32(1)},
                                            {fts_posting_key("fox", int_key(2)), be32(1)},
                                            {fts_posting_key("green", int_key(1)), be32(1)}};
  EXPECT_EQ(postings(), expected);
  EXPECT_EQ(stats(), (FullTextStats{2, 3}));
  set_body(2, Null());
  EXPECT_EQ(stats(), (FullTextStats{1, 1}));
  write([&](kv::KvWrite& w) { return delete_rows(w, docs_, Query{}); });
  EXPECT_TRUE(postings().empty());
  EXPECT_TRUE(lengths().empty());
  EXPECT_EQ(stats_bytes(), std::string(16, '\0'));
}

// The store keeps a table's index lists between row writes, keyed by the committed state they
// were read from: every write still indexes by the lists registered in its own transaction,
// whether they changed there, in a commit before it, or in a transaction that was dropped.
TEST_P(FullTextIndexTest, RowWritesFollowTheListsOfTheirOwnTransaction) {
  auto indexed = [&] {
    std::vector<std::int64_t> out;
    for (const kv::KvPair& doc : lengths()) {
      out.push_back(value::decode_sortable_value(Kind::Int, doc.key).value().as_int());
    }
    return out;
  };
  using Ids = std::vector<std::int64_t>;
  auto row = [](std::int64_t id) { return M({{"id", I(id)}, {"body", S("fox")}}); };
  put({row(1)});  // read with no index, and kept
  write([&](kv::KvWrite& w) -> Result<std::vector<PropValue>> {
    auto created = create_fulltext_index(w, "docs", "body");
    if (!created) return value::fail(std::move(created.error()));
    return insert_rows(w, docs_, std::vector<PropMap>{row(2)}, false);
  });
  EXPECT_EQ(indexed(), (Ids{1, 2}));
  put({row(3)});
  EXPECT_EQ(indexed(), (Ids{1, 2, 3}));

  ASSERT_TRUE(drop_index("docs", "body").value());
  put({row(4)});
  EXPECT_EQ(indexed(), Ids{});
  {
    auto txn = store_->kv_begin_write().value();
    ASSERT_TRUE(create_fulltext_index(*txn, "docs", "body").value());
  }  // dropped
  put({row(5)});
  EXPECT_EQ(indexed(), Ids{});

  // A raw write of the list key is what the next row write reads.
  write([](kv::KvWrite& w) { return w.kv_put(kMetaKeyspace, fts_list_key("docs"), "\x01"); });
  const CoreError damaged = load_fulltext_index_list(*snapshot(), "docs").error();
  auto txn = store_->kv_begin_write().value();
  EXPECT_EQ(insert_rows(*txn, docs_, std::vector<PropMap>{row(6)}, false).error(), damaged);
}

TEST_P(FullTextIndexTest, UnchangedTextCostsNoIndexWrites) {
  ASSERT_TRUE(create_index("docs", "body").value());
  put({M({{"id", I(1)}, {"body", S("same text")}, {"n", I(1)}})});
  auto txn = begin();
  CountingWrite w(*txn);
  ASSERT_TRUE(
      insert_rows(w, docs_, std::vector<PropMap>{M({{"id", I(1)}, {"body", S("same text")}})}, true)
          .has_value());
  Query all;
  ASSERT_TRUE(update_rows(w, docs_, all, Pairs{{"n", I(2)}}).has_value());
  EXPECT_EQ(w.writes, static_cast<int>(w.puts.size()));
  for (const auto& [keyspace, key] : w.puts) EXPECT_EQ(keyspace, "docs") << key;
}

TEST_P(FullTextIndexTest, MalformedStatisticsFailEveryWriteThatTouchesTheIndex) {
  ASSERT_TRUE(create_index("docs", "body").value());
  put({M({{"id", I(1)}, {"body", S("kept")}})});
  const CoreError malformed =
      CoreError::corruption("full-text statistics for 'docs.body' are malformed");
  for (std::size_t size : {15u, 17u}) {
    write([&](kv::KvWrite& w) {
      return w.kv_put(kMetaKeyspace, fts_stat_key("docs", "body"), std::string(size, '\x01'));
    });
    const std::vector<std::function<Result<std::uint64_t>(kv::KvWrite&)>> touching = {
        [&](kv::KvWrite& w) -> Result<std::uint64_t> {
          auto r = insert_rows(w, docs_, std::vector<PropMap>{M({{"id", I(2)}, {"body", S("x")}})},
                               false);
          if (!r) return value::fail(r.error());
          return r->size();
        },
        [&](kv::KvWrite& w) {
          return update_rows(w, docs_, Query{}, Pairs{{"body", S("other")}});
        },
        [&](kv::KvWrite& w) { return delete_rows(w, docs_, Query{}); },
    };
    for (const auto& f : touching) EXPECT_EQ(failing_write_keeps(f, index_keyspaces()), malformed);
    // A write that leaves the text alone does not read the statistics.
    EXPECT_TRUE(
        write([&](kv::KvWrite& w) {
          return update_rows(w, docs_, Query{}, Pairs{{"n", I(static_cast<std::int64_t>(size))}});
        }).has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, FullTextIndexTest, ::testing::ValuesIn(store_factories()),
                         factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
