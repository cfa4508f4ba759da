// The variable checks of a parsed graph query, run as the last step of parse_graph_query before
// anything reads a store: every variable an operand names is bound by the pattern and is of a kind
// the operand can use, no relationship variable is bound twice, RETURN * has something to return,
// and an aggregate query orders only by its RETURN columns.
//
// Every failure is an InvalidQuery without position. The checks run in a fixed order, so with
// several faults the pattern's is reported first, then the WHERE condition's, a RETURN item's and
// an ORDER BY key's.
#pragma once

#include <map>
#include <string>

#include "lang/graph/graph_query_ast.h"
#include "value/core_error.h"

namespace vekdb::lang::graph {

// What a pattern variable stands for. Variant order: Node, Relationship (one edge),
// VariableLength (a relationship with a hop range: the list of its edges).
enum class VariableKind : std::uint8_t { Node, Relationship, VariableLength };

// Variable name to kind, ascending by the name's bytes.
using VariableKinds = std::map<std::string, VariableKind, std::less<>>;

// The pattern's variables: node variables first (a repeated one is the same node), then
// relationship variables, which may not reuse any name ("variable '{}' is bound twice").
value::Result<VariableKinds> build_variable_kinds(const GraphQuery& query);

// One operand against the map ("variable '{}' is not defined in the pattern", "'{}' is a
// variable-length relationship (a list of edges)", "'{}' is not a {}"). Literals pass unlooked.
value::Result<void> check_variable_kind(const VariableKinds& kinds, const GraphOperand& operand);

// Every operand of a WHERE tree, depth first in written order; a label test counts as label().
value::Result<void> check_condition_variables(const GraphCondition& condition,
                                              const VariableKinds& kinds);

// The map, then WHERE, the RETURN items, RETURN * ("RETURN * needs at least one named
// variable") and the ORDER BY keys ("ORDER BY in an aggregate query must name a RETURN column").
value::Result<void> check_query_variables(const GraphQuery& query);

}  // namespace vekdb::lang::graph
