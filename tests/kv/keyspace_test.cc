/*
 * Checks the key space helpers against tables of cases. prefix_successor gives the string just
 * past every key that starts with the prefix, or none when no such string exists. Interned names
 * share one kept copy whose address stays fixed. Index key space names are built from two parts
 * and go through the same interning. The bound helpers decide whether a range is empty and whether
 * a key lies inside a bound.
 */
#include "kv/keyspace.h"

#include <gtest/gtest.h>

#include <string>

#include "kv/kv_store.h"

namespace vekdb::kv {
namespace {

TEST(Keyspace, PrefixSuccessor) {
  // Trailing 0xFF bytes are dropped before the last byte is raised: "a\xFF\xFF" becomes "b". A
  // prefix of only 0xFF bytes, or an empty one, has no successor.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"ab", "ac"},       {"a\xFF", "b"},
      {"a\xFF\xFF", "b"}, {std::string("a\0", 2), std::string("a\x01", 2)},
      {"\xFE", "\xFF"},   {"\xFF\xFF", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [prefix, successor] : cases) {
    EXPECT_EQ(prefix_successor(prefix), successor) << prefix;
  }
}

TEST(Keyspace, InternedNamesAreSharedAndStable) {
  std::string name = "users";
  const std::string_view a = intern_keyspace_name(name);
  name[0] = 'x';  // the kept copy does not follow the caller's buffer
  const std::string_view b = intern_keyspace_name("users");
  EXPECT_EQ(a, "users");
  // Equal data pointers show the second call hands back the copy kept by the first.
  EXPECT_EQ(a.data(), b.data());
  const std::string_view other = intern_keyspace_name("userz");
  EXPECT_NE(other.data(), a.data());
  EXPECT_EQ(other, "userz");

  // Many more names (the table grows and rehashes) leave earlier copies where they were.
  for (int i = 0; i < 1000; ++i) intern_keyspace_name("t" + std::to_string(i));
  EXPECT_EQ(intern_keyspace_name("users").data(), a.data());
  EXPECT_EQ(a, "users");
}

TEST(Keyspace, IndexKeyspaceName) {
  const std::string_view name = index_keyspace_name("t", "c");
  EXPECT_EQ(name, "t__idx_c");
  EXPECT_EQ(index_keyspace_name("t", "c").data(), name.data());
  // Interning the built name directly finds the same copy, so both routes share one entry.
  EXPECT_EQ(intern_keyspace_name("t__idx_c").data(), name.data());
}

TEST(Keyspace, RangeRule) {
  const Bound b_in = Bound::included("b"), b_ex = Bound::excluded("b");
  const Bound d_in = Bound::included("d"), none = Bound::unbounded();
  const Bound b0_ex = Bound::excluded(std::string("b\0", 2));
  struct Case {
    Bound lower, upper;
    bool empty;
  };
  // The rule compares the bounds only, not whether any key fits between them. So excluded "b" up
  // to excluded "b\0" counts as non-empty.
  const Case cases[] = {
      {b_in, b_ex, true},  {b_ex, b_in, true},  {b_ex, b_ex, true},   {b_in, b_in, false},
      {d_in, b_in, true},  {b_in, d_in, false}, {b_ex, b0_ex, false}, {none, b_ex, false},
      {d_in, none, false}, {none, none, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(range_is_empty(c.lower, c.upper), c.empty)
        << c.lower.value << " " << static_cast<int>(c.lower.kind) << " .. " << c.upper.value << " "
        << static_cast<int>(c.upper.kind);
  }
  EXPECT_TRUE(above_lower("b", b_in));
  EXPECT_FALSE(above_lower("b", b_ex));
  // "b\0" extends "b", so it sorts after it and passes an excluded "b".
  EXPECT_TRUE(above_lower(std::string("b\0", 2), b_ex));
  EXPECT_TRUE(below_upper("b", b_in));
  EXPECT_FALSE(below_upper("b", b_ex));
  EXPECT_FALSE(below_upper(std::string("b\0", 2), b_in));
  EXPECT_TRUE(above_lower("", none));
  EXPECT_TRUE(below_upper("\xFF", none));
}

}  // namespace
}  // namespace vekdb::kv
