/*
 * Checks the relational layer's schema rules: name validation, the reserved store key-space names,
 * the ordered checks of validate_table_schema, the schema edit helpers, TableDef equality and the
 * TableDef byte codec. Table-driven cases pin both which error wins when several rules are broken
 * and its exact message text, so reordering the checks or rewording a message breaks these tests.
 * Schemas are built with the col, schema and valid helpers, and valid hands back a handle whose
 * def, by_name and keyspace the tests read. Round trips go from schema to TableDef and back
 * through table_def_to_schema or the byte codec, and table_def_eq compares the results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "relational/schema.h"
#include "relational/table_def_codec.h"
#include "relational_test_support.h"
#include "value/prop_codec.h"
#include "value/record_codec.h"

namespace vekdb::relational::testing {
namespace {

// One expectation: the name given to validate_name and the exact message it must return, or
// nullopt when the name is accepted.
struct NameCase {
  std::string name;
  std::optional<std::string> message;
};

// The cases bracket each rule: 100 bytes passes and 101 fails, and a leading digit or underscore
// is allowed. "a b__c" breaks both the character rule and the '__' rule but reports the character
// rule, so the character check runs before the '__' check. The message echoes the full name,
// including the non-ASCII bytes.
TEST(ValidateName, RulesApplyInOrder) {
  const std::vector<NameCase> cases = {
      {std::string(100, 'a'), std::nullopt},
      {"1st_table", std::nullopt},
      {"_t", std::nullopt},
      {std::string(101, 'a'),
       "table name must be 1..=100 bytes, got '" + std::string(101, 'a') + "'"},
      {"", "table name must be 1..=100 bytes, got ''"},
      {"t__x", "table name 't__x' may not contain '__'"},
      {"__t", "table name '__t' may not contain '__'"},
      {"t__", "table name 't__' may not contain '__'"},
      {"t\xC3\xA4", "table name 't\xC3\xA4' may only contain ASCII letters, digits and '_'"},
      {"a b__c", "table name 'a b__c' may only contain ASCII letters, digits and '_'"},
      {"a.b", "table name 'a.b' may only contain ASCII letters, digits and '_'"},
  };
  for (const auto& c : cases) {
    // The streamed name labels whichever case fails, and the first argument supplies the word
    // "table" in every message.
    EXPECT_EQ(validate_name("table", c.name), c.message) << c.name;
  }
}

// The store's own key-space names are reserved, exactly: names a byte, a case or a character
// away are not.
TEST(ReservedTableNames, ExactlyTheStoresOwn) {
  // Every reserved name must be reported by is_reserved_table_name and also rejected by
  // check_reserved_table_name with a reserved_table_name error carrying that same name.
  for (std::string_view name :
       {"meta", "nodes", "edges", "adj_in", "adj_out", "node_props", "node_labels"}) {
    EXPECT_TRUE(is_reserved_table_name(name)) << name;
    EXPECT_EQ(check_reserved_table_name(name).error(),
              CoreError::reserved_table_name(std::string(name)));
  }
  // Near misses, including the empty string and a different letter case, must pass both checks,
  // with check_reserved_table_name returning a value.
  for (std::string_view name : {"", "Meta", "metas", "met", "node", "nodez", "edge_", "adj_ix",
                                "adj_outs", "node_prop", "node_propz", "node_label", "items"}) {
    EXPECT_FALSE(is_reserved_table_name(name)) << name;
    EXPECT_TRUE(check_reserved_table_name(name).has_value()) << name;
  }
}

// The what field labels a failing case, and error is the full expected CoreError, compared by
// equality.
struct SchemaCase {
  const char* what;
  TableSchema schema;
  CoreError error;
};

// Each case breaks one rule, sometimes together with later ones, so the list follows the order of
// validate_table_schema's checks: table name, reserved name, column names, duplicates, column
// kinds and defaults, primary key, then indexes. The reserved name has its own error kind, and
// every other case is a schema_mismatch tagged with the table name.
TEST(ValidateTableSchema, FailuresInCheckOrder) {
  auto sm = [](std::string table, std::string msg) {
    return CoreError::schema_mismatch(std::move(table), std::move(msg));
  };
  const ColumnSchema id = col("id", Kind::Int);
  // The two flags of col are nullable and then unique, as the NOT NULL and UNIQUE cases show. A
  // duplicate column fails even when both declarations are identical, and a Float key with
  // auto-increment reports the kind error rather than the auto-increment one.
  std::vector<SchemaCase> cases = {
      {"bad table name beats everything", schema("a b", {col("x", Kind::Null)}, std::nullopt),
       sm("a b", "table name 'a b' may only contain ASCII letters, digits and '_'")},
      {"reserved after the name rule", schema("adj_in", {id}),
       CoreError::reserved_table_name("adj_in")},
      {"column name", schema("t", {id, col("x__y", Kind::Int)}),
       sm("t", "column name 'x__y' may not contain '__'")},
      {"duplicate column, identical declarations",
       schema("t", {id, col("x", Kind::Int), col("x", Kind::Int)}),
       sm("t", "duplicate column 'x'")},
      {"column kind check before primary key", schema("t", {col("x", Kind::Null)}, std::nullopt),
       sm("t", "column 'x' cannot have kind Null")},
      {"unique float", schema("t", {id, col("x", Kind::Float, true, true)}),
       sm("t", "UNIQUE column 'x' must be Int or Str, got Float")},
      {"not null with null default", schema("t", {id, col("x", Kind::Int, false, false, Null())}),
       sm("t", "NOT NULL column 'x' cannot default to null")},
      {"int default on float column", schema("t", {id, col("x", Kind::Float, true, false, I(1))}),
       sm("t", "default for column 'x' must be Float, got Int")},
      {"no primary key", schema("t", {id}, std::nullopt), sm("t", "no primary key declared")},
      {"primary key not a column", schema("t", {id}, "nope"),
       sm("t", "primary key 'nope' is not a declared column")},
      {"float key with auto-increment: sortable check first",
       schema("t", {col("id", Kind::Float)}, "id", {}, true),
       sm("t", "primary key 'id' must be Int or Str, got Float")},
      {"str key with auto-increment", schema("t", {col("id", Kind::Str)}, "id", {}, true),
       sm("t", "auto-increment primary key 'id' must be Int")},
      {"indexed name not a column", schema("t", {id}, "id", {"ghost"}),
       sm("t", "indexed column 'ghost' is not a declared column")},
      {"indexed bool", schema("t", {id, col("x", Kind::Bool)}, "id", {"x"}),
       sm("t", "indexed column 'x' must be Int or Str, got Bool")},
  };
  for (auto& c : cases) {
    // The schema is moved out, so the case table cannot be reused after this loop.
    auto r = validate_table_schema(std::move(c.schema));
    ASSERT_FALSE(r.has_value()) << c.what;
    // fmt_core_error prints the actual error so that a mismatch shows its full text.
    EXPECT_EQ(r.error(), c.error) << c.what << ": " << value::fmt_core_error(r.error());
  }
}

TEST(ValidateTableSchema, NormalisesKeyAndBuildsIndexList) {
  // Declared indexes first (duplicates and the key skipped), then undeclared UNIQUE columns in
  // column order.
  auto h =
      valid(schema("t",
                   {col("id", Kind::Int, true, true, I(4)), col("c", Kind::Str, true, true),
                    col("a", Kind::Int, true, true), col("b", Kind::Timestamp),
                    col("u", Kind::Uuid, true, true), col("n", Kind::Int, true, false, Null())},
                   "id", {"b", "a", "b", "id"}));
  // Declared {"b","a","b","id"} keeps b and a, drops the second b and drops the key id. The unique
  // columns c and u follow in column order, and a is not listed twice because it was already
  // declared: {"b","a","c","u"}.
  const TableDef& def = *h.def;
  EXPECT_EQ(def.indexed_columns, (std::vector<std::string>{"b", "a", "c", "u"}));
  // The key's declared nullable, unique and default of 4 are all cleared during normalisation.
  const ColumnSchema& key = primary_key_column(def);
  EXPECT_FALSE(key.nullable);
  EXPECT_FALSE(key.unique);
  EXPECT_FALSE(key.default_value.has_value());
  // For this table, by_name is false and the keyspace is the table name itself.
  EXPECT_FALSE(h.by_name);
  EXPECT_EQ(h.keyspace, "t");
  // The reserved-name check is case-sensitive, so "Meta" validates.
  EXPECT_TRUE(validate_table_schema(schema("Meta", {col("id", Kind::Int)})).has_value());
}

TEST(SchemaBuilders, EditAndRoundTrip) {
  TableSchema s = schema("t",
                         {col("id", Kind::Int), col("a", Kind::Int),
                          col("b", Kind::Str, true, true), col("c", Kind::Int)},
                         "id", {"a"});
  // Re-adding a column with the same name replaces it by removing and appending: b moves from the
  // third slot to the end, and c shifts into the third slot.
  s = table_schema_with_column(std::move(s), col("b", Kind::Str));
  ASSERT_EQ(s.columns.size(), 4u);
  EXPECT_EQ(s.columns[3].name, "b");
  EXPECT_EQ(s.columns[2].name, "c");

  // Adding the already indexed "a" leaves a single entry, and "c" is appended after it.
  s = table_schema_with_index(std::move(s), "a");
  s = table_schema_with_index(std::move(s), std::string("c"));
  EXPECT_EQ(s.indexed_columns, (std::vector<std::string>{"a", "c"}));

  TableSchema u = schema("t", {col("id", Kind::Int), col("e", Kind::Str, true, true)});
  auto with_unique = valid(u);
  // A UNIQUE column gets an index without any declared one.
  EXPECT_EQ(with_unique.def->indexed_columns, std::vector<std::string>{"e"});
  // Removing the index from the round-tripped schema also clears the column's unique flag.
  auto without = valid(table_schema_without_index(table_def_to_schema(*with_unique.def), "e"));
  EXPECT_TRUE(without.def->indexed_columns.empty());
  EXPECT_FALSE(find_column(*without.def, "e")->unique);

  // The builder lets the key column be dropped; only validation then rejects the schema.
  auto dropped = validate_table_schema(table_schema_without_column(std::move(s), "id"));
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(dropped.error().message, "primary key 'id' is not a declared column");

  // Going from def to schema and back to def must give an equal TableDef.
  auto again = valid(table_def_to_schema(*with_unique.def));
  EXPECT_TRUE(table_def_eq(*again.def, *with_unique.def));
}

TEST(TableDefEq, NanDefaultNeverEqual) {
  // A NaN default makes table_def_eq false even against its own round trip, because NaN never
  // equals itself. Finite defaults compare by value: 1.5 matches itself but not 2.5.
  auto a = valid(schema("t", {col("id", Kind::Int), col("f", Kind::Float, true, false, F(NAN))}));
  auto b = valid(table_def_to_schema(*a.def));
  EXPECT_FALSE(table_def_eq(*a.def, *b.def));
  auto c = valid(schema("t", {col("id", Kind::Int), col("f", Kind::Float, true, false, F(1.5))}));
  EXPECT_TRUE(table_def_eq(*c.def, *valid(table_def_to_schema(*c.def)).def));
  auto d = valid(schema("t", {col("id", Kind::Int), col("f", Kind::Float, true, false, F(2.5))}));
  EXPECT_FALSE(table_def_eq(*c.def, *d.def));
}

TEST(TableDefCodec, RoundTripTrailingBytesAndDamage) {
  auto h = valid(schema("people",
                        {col("id", Kind::Int), col("name", Kind::Str, false, true, S("x")),
                         col("tags", Kind::List, true, false, Null()), col("at", Kind::Timestamp)},
                        "id", {"at"}, true));
  auto bytes = encode_table_def(*h.def);
  ASSERT_TRUE(bytes.has_value());
  // Bytes after a complete record are ignored on decode.
  auto back = decode_table_def(*bytes + "trailing");
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(table_def_eq(*back, *h.def));

  // Dropping just the last byte must give an Encoding error, not a partial TableDef.
  auto cut = decode_table_def(std::string_view(*bytes).substr(0, bytes->size() - 1));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, CoreError::Kind::Encoding);

  // The kind of the first column sits right after the table name and column count.
  std::string bad = *bytes;
  // This offset holds only for this schema; changing the table name or the first column moves it.
  const std::size_t kind_at = 8 + 6 + 8 + 8 + 2;
  // The value 10 is one past the last valid kind index, as the expected message states.
  bad[kind_at] = 10;
  auto wrong_kind = decode_table_def(bad);
  ASSERT_FALSE(wrong_kind.has_value());
  EXPECT_EQ(wrong_kind.error(),
            CoreError::encoding("invalid value: integer `10`, expected variant index 0 <= i < 10"));
}

}  // namespace
}  // namespace vekdb::relational::testing
