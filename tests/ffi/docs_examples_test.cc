// The examples of the query language documents (docs/*.md) run, in document order, on one fresh
// database of each kind, and give exactly the results the documents show.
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

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class DocumentExamples : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    auto made = GetParam() ? VekDbEngine::open(dir_.file("db")) : VekDbEngine::in_memory();
    ASSERT_TRUE(made.has_value());
    engine_ = std::move(*made);
  }

  void run_document(const std::string& name) {
    const std::string path = std::string(VEKDB_DOCS) + "/" + name;
    std::vector<testing::DocStep> steps;
    try {
      steps = testing::doc_steps(read_file(path));
    } catch (const std::exception& e) {
      FAIL() << path << ": " << e.what();
    }
    int examples = 0;
    for (const testing::DocStep& step : steps) {
      for (const DocGraphItem& item : step.graph) create(item, path);
      if (!step.example) continue;
      ++examples;
      const DocExample& ex = *step.example;
      const std::vector<std::string> actual = testing::doc_result_lines(run(ex));
      EXPECT_EQ(actual, ex.expected) << path << ":" << ex.line << "\n"
                                     << ex.text << "shows\n"
                                     << joined(ex.expected) << "but gives\n"
                                     << joined(actual);
    }
    EXPECT_GT(examples, 0) << path << " has no examples";
  }

 private:
  FfiResult<FfiQueryResult> run(const DocExample& ex) {
    std::vector<FfiPropValue> positional = prop_values_to_ffi(ex.params.positional);
    std::optional<FfiPropMap> named;
    if (!ex.params.named.empty()) named = props_to_ffi(ex.params.named);
    if (ex.language != "sql") {
      return engine_->graph_query(ex.text, std::move(positional), std::move(named));
    }
    // The sql result comes as its interface bytes: read back as an application reads them.
    return testing::read_written<FfiQueryResult>([&](auto& out) {
      return engine_->sql(ex.text, std::move(positional), std::move(named), out);
    });
  }

  void create(const DocGraphItem& item, const std::string& path) {
    if (!item.is_edge) {
      auto id = engine_->create_node(item.label, props_to_ffi(item.properties));
      ASSERT_TRUE(id.has_value()) << path << ": node " << item.variable;
      nodes_[item.variable] = *id;
      return;
    }
    ASSERT_TRUE(nodes_.contains(item.from) && nodes_.contains(item.to))
        << path << ": an edge between undeclared nodes " << item.from << " and " << item.to;
    auto id = engine_->create_edge(nodes_[item.from], item.label, nodes_[item.to],
                                   props_to_ffi(item.properties));
    ASSERT_TRUE(id.has_value()) << path << ": edge " << item.from << " to " << item.to;
  }

  lsm::testing::TempDir dir_;
  Ref<VekDbEngine> engine_;
  std::map<std::string, std::uint64_t> nodes_;
};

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
