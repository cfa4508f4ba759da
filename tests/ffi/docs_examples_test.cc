// The examples of the query language documents (docs/*.md) run, in document order, on one fresh
// database of each kind, and give exactly the results the documents show: statements and queries,
// and the calls of the search methods that sit beside them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "doc_examples.h"
#include "engine/conversions.h"
#include "engine/engine.h"
#include "lsm/lsm_test_util.h"
#include "written_result.h"

namespace vekdb::ffi {

using engine::FfiPropMap;
using engine::FfiPropValue;
using engine::FfiQueryResult;
using engine::FfiResult;
using engine::prop_values_to_ffi;
using engine::props_to_ffi;
using engine::Ref;
using engine::VekDbEngine;

namespace {

using testing::DocExample;
using testing::DocGraphItem;

// Read in binary mode so the text comes byte for byte; a file that does not open records a failure
// naming its path.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Ends every line with a line feed, so the expected and actual results show as blocks in the
// failure message.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The parameter picks the store: false runs on an in-memory engine, true on a file inside this
// test's own temporary directory. Each test gets a fresh engine.
class DocumentExamples : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto made = GetParam() ? VekDbEngine::open(dir_.file("db")) : VekDbEngine::in_memory();
    ASSERT_TRUE(made.has_value());
    engine_ = std::move(*made);
  }

  // Steps run in document order, so a graph block's nodes and edges exist for every example after
  // it; nodes_ keeps variables for the rest of the document.
  void run_document(const std::string& name) {
    const std::string path = std::string(VEKDB_DOCS) + "/" + name;
    std::vector<testing::DocStep> steps;
    try {
      steps = testing::doc_steps(read_file(path));
    } catch (const std::exception& e) {
      // FAIL returns from the function, so a document that does not parse runs no steps.
      FAIL() << path << ": " << e.what();
    }
    int examples = 0;
    for (const testing::DocStep& step : steps) {
      for (const DocGraphItem& item : step.graph) create(item, path);
      if (!step.example) continue;
      ++examples;
      const DocExample& ex = *step.example;
      // The comparison is line by line against the printed form of the result, so a difference in
      // formatting fails just as a difference in values does.
      const std::vector<std::string> actual = testing::doc_result_lines(run(ex));
      EXPECT_EQ(actual, ex.expected) << path << ":" << ex.line << "\n"
                                     << ex.text << "shows\n"
                                     << joined(ex.expected) << "but gives\n"
                                     << joined(actual);
    }
    // A document with no examples fails too, which catches fences whose info word is not
    // recognized.
    EXPECT_GT(examples, 0) << path << " has no examples";
  }

 private:
  FfiResult<FfiQueryResult> run(const DocExample& ex) {
    if (ex.language == "call") return call(ex);
    std::vector<FfiPropValue> positional = prop_values_to_ffi(ex.params.positional);
    std::optional<FfiPropMap> named;
    // Named parameters are sent only when some were given; otherwise none are sent, not an empty
    // map.
    if (!ex.params.named.empty()) named = props_to_ffi(ex.params.named);
    // Every language other than "sql", that is "match", goes to the graph query.
    if (ex.language != "sql") {
      return engine_->graph_query(ex.text, std::move(positional), std::move(named));
    }
    // The sql result comes as its interface bytes: read back as an application reads them.
    return testing::read_written<FfiQueryResult>([&](auto& out) {
      return engine_->sql(ex.text, std::move(positional), std::move(named), out);
    });
  }

  // A call of a search method, its result as a statement's: a Bool as a row of its own, hits as
  // rows of the row's primary key and the score.
  FfiResult<FfiQueryResult> call(const DocExample& ex) {
    const value::PropList& a = ex.arguments;
    // An argument past the end reads as a default-constructed value, which the lambdas below test
    // with is_null.
    const auto arg = [&](std::size_t i) -> const value::PropValue& {
      static const value::PropValue absent;
      return i < a.size() ? a[i] : absent;
    };
    const auto text = [&](std::size_t i) { return arg(i).as_str(); };
    const auto count = [&](std::size_t i) { return static_cast<std::uint32_t>(arg(i).as_int()); };
    // A missing flag counts as false.
    const auto flag = [&](std::size_t i) { return !arg(i).is_null() && arg(i).as_bool(); };
    // The examples give no filter: `[]`, or nothing.
    const auto no_filter = [&](std::size_t i) {
      EXPECT_TRUE(arg(i).is_null() || arg(i).as_list().empty()) << ex.line << ": a filter";
    };
    // Any name other than Cosine or Dot must be Euclidean; otherwise a failure is recorded and
    // Euclidean is used anyway.
    const auto metric = [&](std::size_t i) {
      const std::string& name = text(i);
      if (name == "Cosine") return engine::FfiVectorMetric::Cosine;
      if (name == "Dot") return engine::FfiVectorMetric::Dot;
      EXPECT_EQ(name, "Euclidean") << ex.line;
      return engine::FfiVectorMetric::Euclidean;
    };
    // A Bool becomes a result with no columns, one row holding that value, and an affected count
    // of 0.
    const auto as_result = [](FfiResult<bool> done) -> FfiResult<FfiQueryResult> {
      if (!done) return std::unexpected(std::move(done.error()));
      return FfiQueryResult{{}, {prop_values_to_ffi({value::PropValue::boolean(*done)})}, 0};
    };
    // Each hit becomes a row of its primary key followed by its score as a float, under the
    // columns pk and score.
    const auto hits =
        [](FfiResult<std::vector<engine::FfiScoredRow>> found) -> FfiResult<FfiQueryResult> {
      if (!found) return std::unexpected(std::move(found.error()));
      FfiQueryResult result{{"pk", "score"}, {}, 0};
      for (engine::FfiScoredRow& hit : *found) {
        result.rows.push_back({std::move(hit.row.pk),
                               engine::prop_value_to_ffi(value::PropValue::floating(hit.score))});
      }
      return result;
    };
    using Hits = std::vector<engine::FfiScoredRow>;
    if (ex.method == "create_fulltext_index") {
      return as_result(engine_->create_fulltext_index(text(0), text(1)));
    }
    // Arguments 3 and 4 may be left out, in which case 16 and 200 are passed.
    if (ex.method == "create_vector_index") {
      return as_result(engine_->create_vector_index(text(0), text(1), metric(2),
                                                    arg(3).is_null() ? 16 : count(3),
                                                    arg(4).is_null() ? 200 : count(4)));
    }
    if (ex.method == "search_text") {
      no_filter(5);
      return hits(testing::read_written<Hits>([&](auto& out) {
        // Argument 5 must be an empty filter, and {} is passed in its place.
        return engine_->search_text(text(0), text(1), text(2), count(3), flag(4), {}, out);
      }));
    }
    if (ex.method == "search_vector") {
      std::vector<float> vector;
      // The vector's elements may be written as ints or floats, and both are converted to float.
      // Argument 7, ef_search, is sent only when it is given.
      for (const value::PropValue& v : arg(2).as_list()) {
        vector.push_back(
            static_cast<float>(v.kind() == value::ValueKind::Int ? v.as_int() : v.as_float()));
      }
      no_filter(5);
      std::optional<std::uint32_t> ef_search;
      if (!arg(7).is_null()) ef_search = count(7);
      return hits(testing::read_written<Hits>([&](auto& out) {
        return engine_->search_vector(text(0), text(1), std::move(vector), count(3), metric(4), {},
                                      flag(6), ef_search, out);
      }));
    }
    // An unknown method records a failure and gives an empty result.
    ADD_FAILURE() << ex.line << ": no such method " << ex.method;
    return FfiQueryResult{};
  }

  void create(const DocGraphItem& item, const std::string& path) {
    if (!item.is_edge) {
      auto id = engine_->create_node(item.label, props_to_ffi(item.properties));
      ASSERT_TRUE(id.has_value()) << path << ": node " << item.variable;
      // A later node with the same variable replaces the id recorded for it.
      nodes_[item.variable] = *id;
      return;
    }
    // An edge's ends must be variables of nodes created earlier in this document; ASSERT returns
    // from create, so the edge is not made.
    ASSERT_TRUE(nodes_.contains(item.from) && nodes_.contains(item.to))
        << path << ": an edge between undeclared nodes " << item.from << " and " << item.to;
    auto id = engine_->create_edge(nodes_[item.from], item.label, nodes_[item.to],
                                   props_to_ffi(item.properties));
    ASSERT_TRUE(id.has_value()) << path << ": edge " << item.from << " to " << item.to;
  }

  lsm::testing::TempDir dir_;
  Ref<VekDbEngine> engine_;
  // Maps each node variable to its node id, for the edges of the whole document.
  std::map<std::string, std::uint64_t> nodes_;
};

// Runs every document test on both stores, named InMemory and OnDisk after the parameter.
INSTANTIATE_TEST_SUITE_P(Stores, DocumentExamples, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnDisk" : "InMemory"; });

TEST_P(DocumentExamples, Sql) {
  run_document("sql.md");
}

TEST_P(DocumentExamples, GraphQuery) {
  run_document("graph-query.md");
}

}  // namespace
}  // namespace vekdb::ffi
