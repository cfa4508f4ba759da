// The SQL front end: tokenizing and parsing a point SELECT, a 100-row INSERT and a CREATE TABLE,
// reported as statements per second (items_per_second). The INSERT is also tokenized alone, to
// show how the time splits between the lexer and the parser.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "lang/lexer.h"
#include "lang/sql/sql_parser.h"
#include "value/core_error.h"

namespace vekdb::lang {
namespace {

const std::string kPointSelect = "SELECT * FROM p WHERE id = ?";

const std::string kCreateTable =
    "CREATE TABLE IF NOT EXISTS p (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "age INT DEFAULT 0, city VARCHAR(64), joined TIMESTAMP, UNIQUE (name), INDEX (city))";

std::string insert_100_rows() {
  std::string text = "INSERT INTO p (id, name, age, city) VALUES ";
  for (int i = 0; i < 100; ++i) {
    if (i > 0) text += ", ";
    text.append("(").append(std::to_string(1000 + i));
    text.append(", 'name").append(std::to_string(i));
    text.append("', ").append(std::to_string(20 + i % 50));
    text.append(", 'city").append(std::to_string(i % 10)).append("')");
  }
  return text;
}

void parse_statement(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto statement = sql::parse_sql_statement(text);
    if (!statement) throw std::runtime_error(value::fmt_core_error(statement.error()));
    benchmark::DoNotOptimize(statement);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ParsePointSelect(benchmark::State& state) {
  parse_statement(state, kPointSelect);
}
void BM_ParseInsert100Rows(benchmark::State& state) {
  parse_statement(state, insert_100_rows());
}
void BM_ParseCreateTable(benchmark::State& state) {
  parse_statement(state, kCreateTable);
}

void BM_TokenizeInsert100Rows(benchmark::State& state) {
  const std::string text = insert_100_rows();
  for (auto _ : state) {
    auto tokens = tokenize(text, LexMode::Sql);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_ParsePointSelect);
BENCHMARK(BM_ParseInsert100Rows);
BENCHMARK(BM_ParseCreateTable);
BENCHMARK(BM_TokenizeInsert100Rows);

}  // namespace
}  // namespace vekdb::lang

BENCHMARK_MAIN();
