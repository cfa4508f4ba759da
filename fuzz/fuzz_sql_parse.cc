// Fuzzes the SQL front end: the lexer in both modes, the literal parser and resolver on its own,
// and the statement parser. Any input must end in a value or a clean InvalidQuery-style error,
// never in a crash, a read out of bounds or a stack overflow; token lists keep their invariants.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lang/lexer.h"
#include "lang/literal.h"
#include "lang/sql/sql_parser.h"

using namespace vekdb;

namespace {

void check_tokens(std::string_view text, lang::LexMode mode) {
  auto tokens = lang::tokenize(text, mode);
  if (!tokens) {
    if (tokens.error().kind != value::CoreError::Kind::InvalidQuery) __builtin_trap();
    return;
  }
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < tokens->size(); ++i) {
    const std::uint64_t offset = (*tokens)[i].offset;
    if (offset >= text.size() || (i > 0 && offset <= last)) __builtin_trap();
    last = offset;
  }
  // Every literal the token list starts with, resolved without parameters.
  lang::TokenCursor cursor{std::move(*tokens), text};
  while (!lang::at_end(cursor)) {
    auto literal = lang::parse_literal(cursor);
    if (!literal) break;
    (void)lang::resolve_literal(*literal, lang::QueryParams{});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_tokens(text, lang::LexMode::Sql);
  check_tokens(text, lang::LexMode::GraphQuery);
  auto statement = lang::sql::parse_sql_statement(text);
  if (!statement) {
    // Errors of the parse pieces, and of the table validation that CREATE TABLE runs.
    const auto kind = statement.error().kind;
    if (kind != value::CoreError::Kind::InvalidQuery &&
        kind != value::CoreError::Kind::SchemaMismatch &&
        kind != value::CoreError::Kind::ReservedTableName) {
      __builtin_trap();
    }
  }
  return 0;
}
