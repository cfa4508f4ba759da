// Filter trees copy, move and die without recursing over their depth.
#include <gtest/gtest.h>

#include "relational/query_types.h"

namespace vekdb::relational {
namespace {

// Wraps IsNull{"a"} in depth Not nodes through Filter::negate, using a loop; depth 0 gives the
// bare IsNull.
Filter nested_nots(std::size_t depth) {
  Filter f(Filter::IsNull{"a"});
  for (std::size_t i = 0; i < depth; ++i) f = Filter::negate(std::move(f));
  return f;
}

// Counts the Not chain with a loop rather than recursion. It returns 0 unless the chain ends in
// IsNull, so a tree that lost or changed its leaf cannot pass as the right depth.
std::size_t not_depth(const Filter& f) {
  std::size_t depth = 0;
  const Filter* at = &f;
  while (const auto* n = std::get_if<Filter::Not>(&at->node())) {
    ++depth;
    at = n->child.get();
  }
  return std::holds_alternative<Filter::IsNull>(at->node()) ? depth : 0;
}

TEST(Filter, AMillionNestedNotsCopyAndDieWithoutOverflow) {
  Filter wide(Filter::And{});
  auto& children = std::get<Filter::And>(wide.node()).children;
  children.push_back(Filter(Filter::IsNull{"b"}));
  children.push_back(nested_nots(1'000'000));
  Filter copy(wide);
  EXPECT_EQ(not_depth(std::get<Filter::And>(copy.node()).children[1]), 1'000'000u);
}

// f is assigned from a node it owns itself; nested_nots(3) without its outer Not leaves a depth of
// 2.
TEST(Filter, MoveAssignFromOwnSubtree) {
  Filter f = nested_nots(3);
  Filter& child = *std::get<Filter::Not>(f.node()).child;
  f = std::move(child);
  EXPECT_EQ(not_depth(f), 2u);
  Filter g(Filter::Or{{Filter(Filter::IsNull{"x"}), nested_nots(2)}});
  g = std::move(std::get<Filter::Or>(g.node()).children[1]);
  EXPECT_EQ(not_depth(g), 2u);
}

}  // namespace
}  // namespace vekdb::relational
