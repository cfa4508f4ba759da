/*
 * Unit tests for the value layer: how PropMap orders and erases keys, deep copying, teardown and
 * self-assignment of nested PropValues, the three comparisons, stable_merge_sort,
 * StrictWeakOrderWatch, LIKE matching, value path lookup, debug text and CoreError messages. Most
 * tests are tables run in a loop under SCOPED_TRACE, so a failure names its row. The comparison
 * rows are each also checked with their operands swapped through reverse(), so one row covers both
 * directions. The sort test and the watch tests lean on the same ordering rules that the
 * ValueCompare table pins down.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "value/core_error.h"
#include "value/like.h"
#include "value/prop_value.h"
#include "value/stable_sort.h"
#include "value/value_compare.h"
#include "value/value_debug.h"
#include "value/value_path.h"
#include "value_test_util.h"

namespace vekdb::value {
namespace {

using namespace testing;

// -kNaN gives a NaN with its sign bit set, and the sort order treats the two signs differently:
// the comparison table puts -NaN below -inf and +NaN above +inf.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PropMap, KeepsKeyByteOrderAndReplacesDuplicates) {
  PropMap m;
  m.insert("b", I(1));
  m.insert("B", I(2));
  m.insert("ab", I(3));
  m.insert("a", I(4));
  // Inserting "b" again overwrites its value rather than adding a second entry, so the map still
  // holds four keys.
  m.insert("b", I(5));
  std::vector<std::string> keys;
  for (const auto& e : m) keys.push_back(e.key);
  // Keys follow byte order: 'B' (0x42) comes before 'a' (0x61), and "a" comes before "ab" because
  // a prefix sorts first.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "b"}));
  EXPECT_EQ(m.find("b")->as_int(), 5);
  EXPECT_TRUE(m.erase("a"));
  // A second erase of the same key reports false, because the key is already gone.
  EXPECT_FALSE(m.erase("a"));
  EXPECT_EQ(m.find("a"), nullptr);

  // Maps of a few keys and of many are searched differently: from either, each key goes alone and
  // a key absent (one that prefixes a present one) takes nothing.
  for (int n : {1, 8, 9, 20}) {
    PropMap full;
    // Numbering from 10 keeps every key the same length ("k10".."k29"), so byte order matches
    // numeric order and the expected order is easy to build.
    for (int i = 0; i < n; ++i) full.insert("k" + std::to_string(10 + i), PropValue());
    for (int gone = 0; gone < n; ++gone) {
      // Each round copies the full map, so every erase starts from all n keys.
      PropMap big = full;
      std::vector<std::string> want;
      for (const auto& e : full) {
        if (e.key != "k" + std::to_string(10 + gone)) want.push_back(e.key);
      }
      // "k1" is a prefix of every key but is not itself a key; the erase must find nothing and
      // leave the map untouched.
      EXPECT_FALSE(big.erase("k1"));
      EXPECT_TRUE(big.erase("k" + std::to_string(10 + gone)));
      std::vector<std::string> left;
      for (const auto& e : big) left.push_back(e.key);
      // The keys left must keep their order with only the erased one missing; n and gone are
      // printed to name the failing round.
      EXPECT_EQ(left, want) << n << " " << gone;
    }
  }
}

TEST(PropValue, CopyIsDeepAndDeepNestingDiesWithoutRecursion) {
  PropValue inner = L({S("x")});
  PropValue outer = L({inner});
  PropValue copy = outer;
  // Writing through the copy's innermost element must leave the original's string as it was, which
  // shows that the nested lists are not shared.
  copy.as_list()[0].as_list()[0] = S("y");
  EXPECT_EQ(outer.as_list()[0].as_list()[0].as_str(), "x");

  // Far deeper than any stack could recurse through.
  PropValue deep = I(1);
  // Builds a million levels, adding an extra Map wrap on odd i. The test passes only if destroying
  // deep at the end of scope does not use one stack frame per level.
  for (int i = 0; i < 1'000'000; ++i) {
    PropList wrap;
    // deep is moved into the wrapper and then reassigned, so each level owns the whole chain below
    // it.
    wrap.push_back(std::move(deep));
    deep = PropValue::list(std::move(wrap));
    if (i % 2) {
      PropMap m;
      m.insert("k", std::move(deep));
      deep = PropValue::map(std::move(m));
    }
  }
}

// Descending into a value by assigning one of its parts to it: the part must be taken out before
// the old contents die (the sanitizers see a use after free otherwise).
TEST(PropValue, AssigningAPartToItsContainer) {
  const std::string long_text(64, 'x');  // on the heap, not in the string's inline buffer
  // make returns a fresh value each time, because each block below destroys the contents it starts
  // from.
  auto make = [&] { return L({S(long_text), I(7), MV({{"k", L({S(long_text)})}})}); };
  {
    PropValue v = make();
    // Copy-assigns v from one of its own elements, so the element must be copied before v's old
    // list is released.
    v = v.as_list()[0];
    EXPECT_EQ(debug_prop_value(v), debug_prop_value(S(long_text)));
  }
  {
    PropValue v = make();
    // The same case as a move, with the source living inside the value being replaced.
    v = std::move(v.as_list()[1]);
    EXPECT_EQ(debug_prop_value(v), "Int(7)");
  }
  {
    PropValue v = make();
    // Reaches three levels down, through a List, a Map and another List, before replacing the
    // outer value.
    v = std::move(v.as_list()[2].as_map().find("k")->as_list()[0]);
    EXPECT_EQ(debug_prop_value(v), debug_prop_value(S(long_text)));
  }
  {
    const PropValue inner = MV({{"c", S(long_text)}, {"d", I(1)}});
    PropMap m = M({{"a", MV({{"b", inner}, {"e", I(3)}})}, {"z", I(2)}});
    // PropMap assignment from one of its own entries, first by copy, then by move two lines below.
    m = m.find("a")->as_map();
    EXPECT_EQ(debug_prop_value(PropValue::map(m)),
              debug_prop_value(MV({{"b", inner}, {"e", I(3)}})));
    m = std::move(m.find("b")->as_map());
    EXPECT_EQ(debug_prop_value(PropValue::map(m)), debug_prop_value(inner));
  }
}

// Pairwise answers of the three comparisons over the cases that decide them.
struct CompareCase {
  const char* name;
  PropValue a, b;
  // eq is the expected answer of prop_value_eq, partial the answer of compare_prop_values, and
  // sort the answer of order_prop_values.
  bool eq;
  PartialOrdering partial;
  Ordering sort;
};

// Swaps Less and Greater and keeps Equal and Incomparable, because swapping the operands must
// mirror only the one-sided answers.
PartialOrdering reverse(PartialOrdering o) {
  if (o == PartialOrdering::Less) return PartialOrdering::Greater;
  if (o == PartialOrdering::Greater) return PartialOrdering::Less;
  return o;
}

TEST(ValueCompare, Table) {
  // 2^53 is the point past which a double can no longer hold every integer, so two53 + 1 converted
  // to double rounds to two53.
  const std::int64_t two53 = std::int64_t{1} << 53;
  // The rows show that prop_value_eq is false across kinds even when the numbers match. They show
  // that compare_prop_values answers Incomparable for Null, for NaN, for different kinds and for
  // unequal Maps. They also show that order_prop_values always gives a total answer, with all Maps
  // tying and -0.0 placed before +0.0. Int against Float is compared as a double (2^53+1 ties
  // 2^53).
  const CompareCase cases[] = {
      {"int vs float 1", I(1), F(1.0), false, PartialOrdering::Equal, Ordering::Equal},
      {"2^53+1 vs 2^53 float", I(two53 + 1), F(static_cast<double>(two53)), false,
       PartialOrdering::Equal, Ordering::Equal},
      {"ints beyond double precision", I(two53 + 1), I(two53), false, PartialOrdering::Greater,
       Ordering::Greater},
      {"nan vs itself", F(kNaN), F(kNaN), false, PartialOrdering::Incomparable, Ordering::Equal},
      {"+nan after +inf", F(kNaN), F(kInf), false, PartialOrdering::Incomparable,
       Ordering::Greater},
      {"-nan before -inf", F(-kNaN), F(-kInf), false, PartialOrdering::Incomparable,
       Ordering::Less},
      {"nan vs int", F(kNaN), I(1), false, PartialOrdering::Incomparable, Ordering::Greater},
      {"-0.0 vs +0.0", F(-0.0), F(0.0), true, PartialOrdering::Equal, Ordering::Less},
      {"int 0 vs -0.0", I(0), F(-0.0), false, PartialOrdering::Equal, Ordering::Greater},
      {"int 0 vs +0.0", I(0), F(0.0), false, PartialOrdering::Equal, Ordering::Equal},
      {"null vs null", Null(), Null(), true, PartialOrdering::Incomparable, Ordering::Equal},
      {"null vs false", Null(), B(false), false, PartialOrdering::Incomparable, Ordering::Less},
      {"true vs int 1", B(true), I(1), false, PartialOrdering::Incomparable, Ordering::Less},
      {"false vs true", B(false), B(true), false, PartialOrdering::Less, Ordering::Less},
      {"int vs timestamp", I(5), Ts(5), false, PartialOrdering::Incomparable, Ordering::Less},
      {"str prefix", S("ab"), S("abc"), false, PartialOrdering::Less, Ordering::Less},
      {"str bytes unsigned", S("\xC3\xA9"), S("z"), false, PartialOrdering::Greater,
       Ordering::Greater},
      {"str vs bytes", S("a"), PropValue::bytes({97}), false, PartialOrdering::Incomparable,
       Ordering::Less},
      {"float vs str", F(1e300), S(""), false, PartialOrdering::Incomparable, Ordering::Less},
      {"list null pair skipped", L({Null(), I(1)}), L({Null(), I(2)}), false, PartialOrdering::Less,
       Ordering::Less},
      {"list incomparable element", L({I(1)}), L({S("a")}), false, PartialOrdering::Incomparable,
       Ordering::Equal},
      {"list shorter", L({}), L({Null()}), false, PartialOrdering::Less, Ordering::Less},
      {"list equal", L({I(1), S("a")}), L({I(1), S("a")}), true, PartialOrdering::Equal,
       Ordering::Equal},
      {"unequal maps", MV({{"a", I(1)}}), MV({{"a", I(2)}}), false, PartialOrdering::Incomparable,
       Ordering::Equal},
      {"equal maps", MV({{"a", I(1)}}), MV({{"a", I(1)}}), true, PartialOrdering::Equal,
       Ordering::Equal},
      {"uuid bytes", PropValue::uuid(Uuid{1}), PropValue::uuid(Uuid{2}), false,
       PartialOrdering::Less, Ordering::Less},
      {"timestamp before uuid", Ts(9), PropValue::uuid(Uuid{}), false,
       PartialOrdering::Incomparable, Ordering::Less},
      {"map last", MV({}), L({}), false, PartialOrdering::Incomparable, Ordering::Greater},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Equality is checked in one direction only; the two orderings are checked both ways.
    EXPECT_EQ(prop_value_eq(c.a, c.b), c.eq);
    EXPECT_EQ(compare_prop_values(c.a, c.b), c.partial);
    EXPECT_EQ(compare_prop_values(c.b, c.a), reverse(c.partial));
    // order_prop_values takes pointers, so that an absent value can be passed as nullptr.
    EXPECT_EQ(order_prop_values(&c.a, &c.b), c.sort);
    EXPECT_EQ(order_prop_values(&c.b, &c.a), reverse(c.sort));
  }
}

TEST(ValueCompare, AbsentTiesWithNullAndSortsFirst) {
  const PropValue null, f = B(false);
  // An absent value ties with Null and sorts before false, the lowest non-Null value in the table.
  EXPECT_EQ(order_prop_values(nullptr, &null), Ordering::Equal);
  EXPECT_EQ(order_prop_values(nullptr, nullptr), Ordering::Equal);
  EXPECT_EQ(order_prop_values(nullptr, &f), Ordering::Less);
  EXPECT_EQ(order_prop_values(&f, nullptr), Ordering::Greater);
}

TEST(StableMergeSort, SortsStablyAndSurvivesInconsistentComparators) {
  std::vector<std::pair<int, int>> items;
  // (i * 7919) % 13 spreads the 1000 items over 13 keys in scrambled order, and .second records
  // the original index.
  for (int i = 0; i < 1000; ++i) items.push_back({(i * 7919) % 13, i});
  stable_merge_sort(items, [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < items.size(); ++i) {
    // A stable sort keeps equal keys in their original order, so within one key the indexes must
    // rise.
    ASSERT_TRUE(items[i - 1].first < items[i].first ||
                (items[i - 1].first == items[i].first && items[i - 1].second < items[i].second));
  }

  // A comparator that answers at random must still give a permutation, with no access outside the
  // range (the sanitizers check that).
  std::vector<int> values(777);
  for (int i = 0; i < 777; ++i) values[static_cast<std::size_t>(i)] = i;
  unsigned state = 1;
  // The comparator ignores its arguments and returns one bit of a linear congruential generator,
  // so the answers contradict each other.
  stable_merge_sort(values, [&state](int, int) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 1;
  });
  // Sorting a copy and finding exactly 0..776 proves that no element was lost or duplicated.
  std::vector<int> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 777; ++i) ASSERT_EQ(sorted[static_cast<std::size_t>(i)], i);
}

TEST(StableMergeSort, MixedNumbersByValueOrder) {
  // Mixes Null, Int, Float, NaN, both zeros and a Str, so the sort must apply the cross-kind order
  // from the table.
  std::vector<PropValue> v = {F(kNaN), I(3),   F(-0.0), Null(), F(-kInf),
                              I(0),    F(0.0), S("a"),  F(1.5)};
  stable_merge_sort(v, [](const PropValue& a, const PropValue& b) {
    return order_prop_values(&a, &b) == Ordering::Less;
  });
  std::vector<std::string> texts;
  for (const auto& x : v) texts.push_back(debug_prop_value(x));
  // Int(0) and Float(0.0) tie and keep their input order; Float(-0.0) sorts before Int(0), NaN
  // comes after every number, and Str comes after every number.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Null", "Float(-inf)", "Float(-0.0)", "Int(0)", "Float(0.0)",
                                      "Float(1.5)", "Int(3)", "Float(NaN)", "Str(\"a\")"}));
}

TEST(StrictWeakOrderWatch, Table) {
  const std::int64_t two53 = std::int64_t{1} << 53;
  const PropValue uuid = PropValue::uuid(Uuid{7}), bytes = PropValue::bytes({1, 2});
  struct Case {
    const char* name;
    std::vector<PropValue> values;
    bool holds;
  };
  // The rows show the watch tracks each list depth apart from the others. At one depth it fails on
  // a Null, a NaN or a Map element, on two kinds of element, or on a List beside a scalar. At any
  // single depth it fails on an Int beyond 2^53 beside a Float, even when the two values differ.
  const Case cases[] = {
      {"a scalar of every kind, NaN too",
       {Null(), B(true), I(3), F(kNaN), F(-0.0), S("a"), Ts(1), uuid, bytes},
       true},
      {"Ints beyond 2^53 among themselves", {I(two53 + 1), I(two53), I(-two53 - 1)}, true},
      {"Floats beside Ints within 2^53", {I(two53), F(0.5), I(-two53), F(kNaN)}, true},
      {"an Int beyond 2^53 beside a Float", {I(two53 + 1), F(1.0)}, false},
      {"Maps, which all tie", {MV({{"a", I(1)}}), MV({{"a", I(2)}}), MV({})}, true},
      {"Lists of numbers", {L({I(1), I(2)}), L({F(0.5)}), L({}), L({I(two53)})}, true},
      {"Lists of Lists of Str", {L({L({S("a")}), L({})}), L({L({S("b"), S("c")})}), L({})}, true},
      {"a List beside other kinds", {L({I(1)}), I(1), S("a"), MV({})}, true},
      {"a Null element", {L({I(1)}), L({Null()})}, false},
      {"a Null element deeper", {L({L({I(1)})}), L({L({I(2), Null()})})}, false},
      {"elements of two kinds", {L({I(1)}), L({S("a")})}, false},
      {"a List and a scalar at one depth", {L({L({I(1)})}), L({I(1)})}, false},
      {"a NaN element", {L({F(1.0)}), L({F(kNaN)})}, false},
      {"a Map element", {L({MV({{"a", I(1)}})})}, false},
      {"an Int beyond 2^53 beside a Float, in Lists", {L({I(two53 + 1)}), L({F(1.0)})}, false},
      {"an Int beyond 2^53 in a List, a Float outside", {L({I(two53 + 1)}), F(1.0)}, true},
      // Held to one kind per depth, though Lists of this one shape would order.
      {"positions of two kinds", {L({I(1), S("a")}), L({I(2), S("b")})}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh watch for each case, since a failed watch never recovers.
    StrictWeakOrderWatch watch;
    for (const PropValue& v : c.values) {
      watch.note(&v);
      // nullptr is noted after each value to show that absent values never break the order.
      watch.note(nullptr);
    }
    EXPECT_EQ(watch.holds(), c.holds);
    // Nothing noted later mends a failed order.
    const PropValue plain = I(1);
    watch.note(&plain);
    EXPECT_EQ(watch.holds(), c.holds);
  }
}

// Wherever the watch holds, order_prop_values is a strict weak order over the values noted: no
// value before itself, "before" transitive, and ties transitive (so the values fall into classes
// that follow each other). Random sets from values that sort unusually, absent among them.
TEST(StrictWeakOrderWatch, HoldsOnlyWhereTheOrderIsAStrictWeakOrder) {
  // f53 is 2^53 as a double, the Float that the Ints two53 and two53 + 1 both tie with.
  const std::int64_t two53 = std::int64_t{1} << 53;
  const double f53 = static_cast<double>(two53);
  std::vector<PropValue> pool = {Null(),       I(0),         I(1),   I(2),    I(two53),
                                 I(two53 + 1), I(two53 + 2), F(1.0), F(f53),  F(-0.0),
                                 F(0.0),       F(kNaN),      S("a"), B(false)};
  pool.push_back(MV({{"a", I(1)}}));
  pool.push_back(MV({{"a", I(2)}}));
  // A copy of the second Map, used below as a List element.
  const PropValue map = pool.back();
  for (const PropList& items : std::vector<PropList>{{},
                                                     {I(1)},
                                                     {I(2)},
                                                     {F(1.0)},
                                                     {F(1.5)},
                                                     {I(1), I(2)},
                                                     {I(two53)},
                                                     {I(two53 + 1)},
                                                     {F(f53)},
                                                     {F(kNaN)},
                                                     {F(-0.0)},
                                                     {F(0.0)},
                                                     {Null()},
                                                     {Null(), I(1)},
                                                     {I(1), Null()},
                                                     {S("a")},
                                                     {S("a"), S("b")},
                                                     {L({I(1)})},
                                                     {L({})},
                                                     {L({I(2)}), L({I(1)})},
                                                     {L({Null()})},
                                                     {map},
                                                     {map, I(1)}}) {
    pool.push_back(PropValue::list(items));
  }
  auto before = [](const PropValue* a, const PropValue* b) {
    return order_prop_values(a, b) == Ordering::Less;
  };
  // Fixed seed, so every run draws the same sets.
  std::mt19937 rng(11);
  int held = 0, held_with_lists = 0, failed = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<const PropValue*> set;
    // Each set has 2 to 6 members, and members may repeat.
    const std::size_t n = 2 + rng() % 5;
    for (std::size_t i = 0; i < n; ++i) {
      // The index one past the pool stands for an absent value, so absent is drawn as often as any
      // single pool entry.
      const std::size_t at = rng() % (pool.size() + 1);
      set.push_back(at == pool.size() ? nullptr : &pool[at]);
    }
    StrictWeakOrderWatch watch;
    for (const PropValue* v : set) watch.note(v);
    // A failed watch makes no promise, so only holding sets are checked; failures are still
    // counted for the totals at the end.
    if (!watch.holds()) {
      ++failed;
      continue;
    }
    ++held;
    held_with_lists += std::ranges::any_of(
        set, [](const PropValue* v) { return v != nullptr && v->kind() == ValueKind::List; });
    std::string names;
    // Debug text of the whole set, printed when an assertion fails.
    for (const PropValue* v : set) names += (v ? debug_prop_value(*v) : "absent") + " ";
    for (const PropValue* a : set) {
      ASSERT_FALSE(before(a, a)) << names;
      for (const PropValue* b : set) {
        for (const PropValue* c : set) {
          const bool ab = !before(a, b) && !before(b, a);
          const bool bc = !before(b, c) && !before(c, b);
          const bool ac = !before(a, c) && !before(c, a);
          // Transitivity of "before": if a comes before b and b before c, then a must come before
          // c.
          ASSERT_TRUE(!(before(a, b) && before(b, c)) || before(a, c)) << names;
          // Transitivity of ties, which makes the equivalence classes well defined.
          ASSERT_TRUE(!(ab && bc) || ac) << names;
        }
      }
    }
  }
  // Both answers come up often, the holding one over Lists too.
  EXPECT_GT(held, 400);
  // These thresholds make sure the random sets really test both answers, not just one.
  EXPECT_GT(held_with_lists, 200);
  EXPECT_GT(failed, 400);
}

struct LikeCase {
  const char* text;
  const char* pattern;
  bool insensitive;
  bool match;
};

// The rows show that % matches any run of characters, including none, and _ matches exactly one.
// An empty pattern matches only empty text. A backslash does not escape: "50\%" fails on "50%".
// The %-rows need a retry after a partial match, as in "abcabd" against "%abd".
TEST(LikeMatch, Table) {
  const LikeCase cases[] = {
      {"abc", "a%", false, true},
      {"abc", "a_c", false, true},
      {"abc", "_", false, false},
      {"", "", false, true},
      {"", "%%", false, true},
      {"", "_", false, false},
      {"a", "", false, false},
      {"500", "50%", false, true},
      {"50%", "50\\%", false, false},
      {"ABC", "a%", false, false},
      {"ABC", "a%", true, true},
      {"\xC4\xB0", "i_", true, true},  // U+0130 lower-cases to two characters
      {"\xC4\xB0", "_", true, false},
      {"\xC4\xB0", "_", false, true},
      {"h\xC3\xA9llo", "h_llo", false, true},  // "_" is one character, not one byte
      {"aXbXc", "%b%c", false, true},
      {"mississippi", "%issip%", false, true},
      {"abcabd", "%abd", false, true},
      {"ab", "%b%b", false, false},
  };
  for (const LikeCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " LIKE " + c.pattern);
    // Insensitive matching compares lower-cased text, so a character that lower-cases to two can
    // need two _ in the pattern.
    EXPECT_EQ(like_match(c.text, c.pattern, c.insensitive), c.match);
  }
}

TEST(LookupValuePath, ListIndexesMapKeysAndDeadEnds) {
  const PropValue v = L({S("zero"), MV({{"k", I(7)}})});
  auto at = [&v](std::vector<std::string> path) { return lookup_value_path(v, path); };
  // An empty path returns the address of the value itself.
  EXPECT_EQ(at({}), &v);
  // An index may carry one leading '+' and leading zeros.
  for (const char* one : {"1", "01", "+1", "+0001"}) {
    SCOPED_TRACE(one);
    ASSERT_NE(at({one}), nullptr);
    EXPECT_EQ(at({one})->kind(), ValueKind::Map);
  }
  EXPECT_EQ(at({"1", "k"})->as_int(), 7);
  // Rejected: a minus sign, an empty step, a lone sign, a fraction, an index past the list, a
  // doubled '+', a leading space, 2^64, which overflows, and 2^64-1, which fits but is out of
  // range.
  for (const char* dead : {"-1", "", "+", "-", "1.0", "2", "++1", " 1", "18446744073709551616",
                           "18446744073709551615"}) {
    SCOPED_TRACE(dead);
    EXPECT_EQ(at({dead}), nullptr);
  }
  EXPECT_EQ(at({"0", "x"}), nullptr);  // a step into a Str
  EXPECT_EQ(at({"1", "K"}), nullptr);  // keys are byte-exact
  const PropValue n;
  // Any step into a Null finds nothing.
  EXPECT_EQ(lookup_value_path(n, std::vector<std::string>{"0"}), nullptr);
}

TEST(DebugText, Values) {
  const std::pair<PropValue, const char*> cases[] = {
      {Null(), "Null"},
      {B(true), "Bool(true)"},
      {I(-3), "Int(-3)"},
      {Ts(0), "Timestamp(0)"},
      {F(1.0), "Float(1.0)"},
      {F(0.5), "Float(0.5)"},
      {F(123.25), "Float(123.25)"},
      {F(0.0001), "Float(0.0001)"},
      {F(1e-5), "Float(1e-5)"},
      {F(1.5e-7), "Float(1.5e-7)"},
      {F(1e16), "Float(1e16)"},
      {F(std::nextafter(1e16, 0)), "Float(9999999999999998.0)"},
      {F(1e15), "Float(1000000000000000.0)"},
      {F(-2.5e20), "Float(-2.5e20)"},
      {F(1e300), "Float(1e300)"},
      {F(0.1 + 0.2), "Float(0.30000000000000004)"},
      {F(-0.0), "Float(-0.0)"},
      {F(kNaN), "Float(NaN)"},
      {F(kInf), "Float(inf)"},
      {F(-kInf), "Float(-inf)"},
      {S("plain 'q' \xC3\xA9"), "Str(\"plain 'q' \xC3\xA9\")"},
      {S("a\"b\\c\t\r\n"), R"(Str("a\"b\\c\t\r\n"))"},
      {S(std::string("\0\x01\x7F", 3)), R"(Str("\0\u{1}\u{7f}"))"},
      {S("e\xCC\x81"), R"(Str("e\u{301}"))"},                     // combining acute accent
      {S("\xE2\x80\xA8 \xC2\xA0"), R"(Str("\u{2028} \u{a0}"))"},  // line separator, no-break space
      {PropValue::bytes({1, 2, 255}), "Bytes([1, 2, 255])"},
      {PropValue::bytes({}), "Bytes([])"},
      {PropValue::uuid(
           Uuid{0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}),
       "Uuid([0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255])"},
      {L({I(1), Null()}), "List([Int(1), Null])"},
      {L({}), "List([])"},
      {MV({}), "Map({})"},
      {MV({{"b\"", L({})}, {"a", S("x")}}), R"(Map({"a": Str("x"), "b\"": List([])}))"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(debug_prop_value(value), text);
}

TEST(CoreError, DisplayTexts) {
  const std::pair<CoreError, const char*> cases[] = {
      {CoreError::backend("disk"), "storage backend error: disk"},
      {CoreError::table_not_found("t"), "table not found: t"},
      {CoreError::not_found(), "key not found"},
      {CoreError::encoding("bad"), "encoding error: bad"},
      {CoreError::reserved_table_name("meta"),
       "table name 'meta' is reserved for vekdb-core's internal use (one of: nodes, edges, "
       "adj_out, "
       "adj_in, meta, node_labels, node_props)"},
      {CoreError::database_locked("/x.vekdb"),
       "database '/x.vekdb' is already open by another handle or process"},
      {CoreError::duplicate_key("users", "7"), "duplicate primary key 7 in table 'users'"},
      {CoreError::schema_mismatch("t", "m"), "schema mismatch in table 't': m"},
      {CoreError::constraint_violation("t", "m"), "constraint violation in table 't': m"},
      {CoreError::corruption("c"), "data corruption detected: c"},
      {CoreError::invalid_query(""), "invalid query: "},
  };
  int index = 0;
  for (const auto& [error, text] : cases) {
    // Each kind's number must equal its row index, so the rows must stay in the order of the kind
    // enumerators.
    EXPECT_EQ(static_cast<int>(error.kind), index++);
    EXPECT_EQ(fmt_core_error(error), text);
  }
}

}  // namespace
}  // namespace vekdb::value
