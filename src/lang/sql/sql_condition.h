// SqlCondition: a parsed WHERE condition, and its parser. Three precedence levels (OR, then AND,
// then NOT and parentheses) over one predicate per test; every predicate tests one column path
// against literals, which stay unresolved until the statement runs.
//
// Shape invariants a caller relies on:
// - And and Or hold two or more members, and their chains are flat: a OR b OR c is one Or of three.
//   Only parentheses nest, and they leave no node of their own.
// - The column always comes first: a comparison written literal-first is stored mirrored (5 < a
//   becomes a > 5).
// - Parentheses and NOT nest at most kMaxNestingDepth levels (lang/nesting.h), counted together
//   with list and map literals, so walks over the tree stay shallow.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lang/literal.h"
#include "lang/token_cursor.h"
#include "relational/query_types.h"
#include "value/core_error.h"

namespace vekdb::lang::sql {

using relational::CompareOp;

struct SqlCondition {
  struct Compare {
    std::string column;
    CompareOp op = CompareOp::Eq;
    Literal value;
  };
  struct In {
    std::string column;
    std::vector<Literal> values;  // possibly empty
    bool negated = false;
  };
  struct IsNull {
    std::string column;
    bool negated = false;  // IS NOT NULL
  };
  struct Between {
    std::string column;
    Literal low;
    Literal high;
    bool negated = false;
  };
  struct Like {
    std::string column;
    Literal pattern;
    bool case_insensitive = false;  // ILIKE
    bool negated = false;
  };
  struct Contains {
    std::string column;
    Literal value;
  };
  struct And {
    std::vector<SqlCondition> members;
  };
  struct Or {
    std::vector<SqlCondition> members;
  };
  struct Not {
    std::unique_ptr<SqlCondition> operand;  // never null
  };

  // The variant order is the tag order: Compare 0 ... Not 8.
  std::variant<Compare, In, IsNull, Between, Like, Contains, And, Or, Not> node;
};

// The OR level: the whole condition after WHERE.
value::Result<SqlCondition> parse_sql_condition(TokenCursor& c);
// The AND level.
value::Result<SqlCondition> parse_sql_and(TokenCursor& c);
// The NOT level: NOT and a NOT-level operand, a parenthesised condition, or one predicate.
value::Result<SqlCondition> parse_sql_not(TokenCursor& c);
// One predicate: literal op column (mirrored), or column followed by op literal, IS [NOT] NULL,
// CONTAINS literal, [NOT] IN (...), [NOT] BETWEEN low AND high, [NOT] LIKE / ILIKE pattern.
value::Result<SqlCondition> parse_sql_predicate(TokenCursor& c);

// The operator of a comparison token ("=", "==", "!=", "<>", "<", "<=", ">", ">="), consumed; none,
// consuming nothing, for any other token.
std::optional<CompareOp> parse_comparison_op(TokenCursor& c);

// The operator of the same test with its sides swapped: Lt and Gt swap, Le and Ge swap.
CompareOp mirror_compare_op(CompareOp op);

}  // namespace vekdb::lang::sql
