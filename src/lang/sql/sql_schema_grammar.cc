/*
 * Parses the schema statements CREATE TABLE, CREATE INDEX, DROP TABLE, DROP INDEX and ALTER TABLE
 * from a token cursor into SqlStatement values. Tokens are consumed as parsing goes, and errors
 * are reported at the current token. A column definition goes through parse_column_def in a fixed
 * order: name, type word, an ignored size, then constraints. CREATE TABLE gathers each element
 * into a TableElements, requires exactly one primary key, and requires every constraint to name a
 * defined column. It then builds a TableSchema and validates it. The constraint words PRIMARY,
 * UNIQUE and INDEX are told apart from column names by looking one or two tokens ahead without
 * consuming them.
 */
#include "lang/sql/sql_schema_grammar.h"

#include <algorithm>

#include "lang/ascii.h"
#include "lang/literal.h"
#include "lang/sql/sql_names.h"
#include "relational/schema.h"
#include "value/text_format.h"

namespace vekdb::lang::sql {

using relational::ColumnSchema;
using relational::TableSchema;
using value::CoreError;
using value::fail;
using value::fmt;
using value::Result;
using value::ValueKind;

namespace {

constexpr std::string_view kAfterCreate = "expected TABLE or INDEX after CREATE";
constexpr std::string_view kAfterDrop = "expected TABLE or INDEX after DROP";
constexpr std::string_view kAddOrDrop = "expected ADD or DROP";
constexpr std::string_view kUnknownType = "unknown column type {}";
constexpr std::string_view kDefaultParam = "DEFAULT must be a literal, not a parameter";
constexpr std::string_view kTwoPrimaryKeys = "more than one primary key";
constexpr std::string_view kNoPrimaryKey = "CREATE TABLE needs a PRIMARY KEY column";
constexpr std::string_view kUnknownConstraintColumn = "constraint names unknown column '{}'";
constexpr std::string_view kAddPrimaryKey = "ALTER TABLE ... ADD COLUMN cannot add a primary key";
constexpr std::string_view kColumnType = "a column type";
constexpr std::string_view kSize = "a size";

// Whether the token `ahead` places after the current one is the word `keyword`.
bool keyword_ahead(const TokenCursor& c, std::uint64_t ahead, std::string_view keyword) {
  const Token* t = token_ahead(c, ahead);
  // A missing token or a null word text answers false, so lookahead past the end of input never
  // matches.
  const std::string* word = t ? word_text(t->kind) : nullptr;
  return word != nullptr && ascii_eq_ignore_case(*word, keyword);
}

// Same lookahead for punctuation: ahead 1 is the token right after the current one. In PRIMARY KEY
// ( the ( is two ahead of PRIMARY.
bool punct_ahead(const TokenCursor& c, std::uint64_t ahead, std::string_view text) {
  const Token* t = token_ahead(c, ahead);
  return t != nullptr && is_punct(t->kind, text);
}

// The type word, consumed and looked up upper-cased.
Result<ValueKind> parse_column_type(TokenCursor& c) {
  const Token* t = current_token(c);
  const std::string* word = nullptr;
  if (t != nullptr) {
    // The type can be spelled by a plain word or a quoted identifier. Anything else, including the
    // end of input, fails as expected a column type.
    if (const auto* w = std::get_if<tok::Word>(&t->kind)) word = &w->text;
    if (const auto* q = std::get_if<tok::QuotedIdent>(&t->kind)) word = &q->text;
  }
  if (word == nullptr) return fail(expected_error(c, kColumnType));
  const std::string upper = ascii_uppercase(*word);
  // The word is consumed before the lookup, so an unknown type is reported at the token after it.
  // For example, varchar becomes VARCHAR and maps to Str.
  advance(c);
  const auto kind = column_kind_from_type_word(upper);
  if (!kind) return fail(error_at_current_token(c, fmt(kUnknownType, upper)));
  return *kind;
}

// ( size [, size] ) after a type word: read for its form, then ignored.
Result<void> skip_type_size(TokenCursor& c) {
  // With no opening parenthesis there is no size: nothing is consumed and the column stands as it
  // is. VARCHAR(255) and DECIMAL(10, 2) are both read and their numbers discarded; a third size
  // fails where ) is expected.
  if (!eat_punct(c, "(")) return {};
  if (auto size = parse_non_negative_integer(c, kSize); !size) return fail(std::move(size.error()));
  if (eat_punct(c, ",")) {
    if (auto size = parse_non_negative_integer(c, kSize); !size) {
      return fail(std::move(size.error()));
    }
  }
  return expect_punct(c, ")");
}

// DEFAULT's literal as a value; a parameter has nothing to be bound to here.
Result<value::PropValue> parse_default(TokenCursor& c) {
  auto literal = parse_literal(c);
  if (!literal) return fail(std::move(literal.error()));
  // The parameter check comes after the literal is parsed, so the error points past the parameter
  // token. Resolving with an empty QueryParams turns the literal into its value once, at parse
  // time.
  if (literal->is_param()) return fail(error_at_current_token(c, kDefaultParam));
  return resolve_literal(*literal, QueryParams{});
}

// Reads the constraints after a column's type into `def`, until a word that is none of them.
Result<void> parse_column_constraints(TokenCursor& c, SqlColumnDef& def) {
  // Constraints may repeat and come in any order. A later DEFAULT replaces an earlier one, and a
  // repeated flag just sets it again.
  while (true) {
    if (eat_keyword(c, "PRIMARY")) {
      // PRIMARY must be followed by KEY here; on failure the error from expect_keyword is returned
      // as it is.
      if (auto key = expect_keyword(c, "KEY"); !key) return key;
      def.primary_key = true;
    } else if (eat_keyword(c, "AUTOINCREMENT") || eat_keyword(c, "AUTO_INCREMENT")) {
      def.auto_increment = true;
    } else if (eat_keyword(c, "NOT")) {
      if (auto null = expect_keyword(c, "NULL"); !null) return null;
      def.column.nullable = false;
    } else if (eat_keyword(c, "NULL")) {
      // Allowed for symmetry; it does not undo a NOT NULL.
    } else if (eat_keyword(c, "UNIQUE")) {
      def.column.unique = true;
    } else if (eat_keyword(c, "DEFAULT")) {
      auto v = parse_default(c);
      if (!v) return fail(std::move(v.error()));
      def.column.default_value = std::move(*v);
    } else {
      // The first token that starts no constraint, such as , or ), is left unconsumed for the
      // caller.
      return {};
    }
  }
}

// What the elements of a CREATE TABLE add up to, in the order they were written.
struct TableElements {
  // Columns in definition order, with their primary key and auto-increment flags moved out into
  // the fields below.
  std::vector<ColumnSchema> columns;
  // Set either by a PRIMARY KEY column flag or by a PRIMARY KEY (column) constraint;
  // set_primary_key lets it be set only once.
  std::optional<std::string> primary_key;
  // Column names from UNIQUE (column) and INDEX (column) constraints, with repeats kept.
  std::vector<std::string> unique;
  std::vector<std::string> index;
  // True when any column definition carried AUTOINCREMENT, whichever column that was.
  bool auto_increment = false;
};

// Keeps the first primary key and fails on a second, whether it comes from a column flag or a
// table constraint. For example, id INT PRIMARY KEY, PRIMARY KEY (id) fails even though both name
// id.
Result<void> set_primary_key(TokenCursor& c, TableElements& t, std::string name) {
  if (t.primary_key) return fail(error_at_current_token(c, kTwoPrimaryKeys));
  t.primary_key = std::move(name);
  return {};
}

// One element. PRIMARY, UNIQUE and INDEX start a table constraint only when the lookahead shows
// one; otherwise they name a column (index INT).
Result<void> parse_table_element(TokenCursor& c, TableElements& t) {
  std::vector<std::string>* list = nullptr;
  bool primary = false;
  // PRIMARY is a constraint only when KEY and ( follow it, so a column named primary still parses
  // as a column definition.
  if (peek_keyword(c, "PRIMARY") && keyword_ahead(c, 1, "KEY") && punct_ahead(c, 2, "(")) {
    // Consumes PRIMARY and KEY, leaving the ( for parse_parenthesized_column.
    advance(c);
    advance(c);
    primary = true;
  } else if (peek_keyword(c, "UNIQUE") && punct_ahead(c, 1, "(")) {
    advance(c);
    list = &t.unique;
  } else if (peek_keyword(c, "INDEX") && punct_ahead(c, 1, "(")) {
    advance(c);
    list = &t.index;
  }
  if (primary || list != nullptr) {
    auto name = parse_parenthesized_column(c);
    if (!name) return fail(std::move(name.error()));
    if (primary) return set_primary_key(c, t, std::move(*name));
    // Here list points to t.unique or t.index, as chosen by the branch above.
    list->push_back(std::move(*name));
    return {};
  }
  auto def = parse_column_def(c);
  if (!def) return fail(std::move(def.error()));
  // A column's PRIMARY KEY flag makes that column's name the table's primary key, checked against
  // any earlier primary key.
  if (def->primary_key) {
    if (auto ok = set_primary_key(c, t, def->column.name); !ok) return ok;
  }
  t.auto_increment = t.auto_increment || def->auto_increment;
  t.columns.push_back(std::move(def->column));
  return {};
}

// The first constraint name (UNIQUE list, then INDEX list, then the primary key) that no column
// definition has, byte for byte.
const std::string* unknown_constraint_column(const TableElements& t) {
  auto defined = [&t](const std::string& name) {
    return std::any_of(t.columns.begin(), t.columns.end(),
                       [&name](const ColumnSchema& col) { return col.name == name; });
  };
  // UNIQUE names are checked before INDEX names, so when both lists hold an unknown name the
  // UNIQUE one is reported.
  for (const auto* list : {&t.unique, &t.index}) {
    for (const std::string& name : *list) {
      if (!defined(name)) return &name;
    }
  }
  // Dereferences primary_key unconditionally, so callers must first make sure it is set, as
  // parse_create_table does. A primary key from a column flag always matches a column; only one
  // from PRIMARY KEY (column) can fail here.
  return defined(*t.primary_key) ? nullptr : &*t.primary_key;
}

// A column named in a UNIQUE constraint gets its unique flag. Columns are added in written order,
// then each INDEX name is added through the schema builder once all columns exist.
TableSchema build_schema(std::string table, TableElements t) {
  TableSchema schema;
  schema.name = std::move(table);
  schema.primary_key = t.primary_key;
  for (ColumnSchema& col : t.columns) {
    if (std::find(t.unique.begin(), t.unique.end(), col.name) != t.unique.end()) col.unique = true;
    // A name defined twice keeps its last definition, placed after the columns before it.
    schema = relational::table_schema_with_column(std::move(schema), std::move(col));
  }
  // Set as a table-level flag after the columns, regardless of which column carried AUTOINCREMENT.
  schema.auto_increment_pk = t.auto_increment;
  for (const std::string& name : t.index) {
    schema = relational::table_schema_with_index(std::move(schema), name);
  }
  return schema;
}

// Called after CREATE INDEX. The result names only the table and column, with IF NOT EXISTS as
// read.
Result<SqlStatement> parse_create_index(TokenCursor& c) {
  auto if_not_exists = parse_if_exists(c, true);
  if (!if_not_exists) return fail(std::move(if_not_exists.error()));
  // Only a word other than ON is taken as an index name, so CREATE INDEX ON t (c) and CREATE INDEX
  // i ON t (c) both parse.
  if (!peek_keyword(c, "ON")) {
    // Indexes have no names of their own (a table and a column identify one): read and dropped.
    if (auto name = parse_sql_name(c, kIndexName); !name) return fail(std::move(name.error()));
  }
  if (auto on = expect_keyword(c, "ON"); !on) return fail(std::move(on.error()));
  auto target = parse_index_target(c);
  if (!target) return fail(std::move(target.error()));
  return SqlStatement{SqlStatement::CreateIndex{*if_not_exists, std::move(target->table),
                                                std::move(target->column)}};
}

}  // namespace

// Scans a fixed table for an exact match, so the input must already be upper-cased: int is not
// found, but INT maps to Int. Several words share a kind; for example, NUMERIC and DECIMAL both
// give Float.
std::optional<ValueKind> column_kind_from_type_word(std::string_view upper_word) {
  static constexpr std::pair<std::string_view, ValueKind> kTypeWords[] = {
      {"INT", ValueKind::Int},
      {"INTEGER", ValueKind::Int},
      {"BIGINT", ValueKind::Int},
      {"SMALLINT", ValueKind::Int},
      {"REAL", ValueKind::Float},
      {"FLOAT", ValueKind::Float},
      {"DOUBLE", ValueKind::Float},
      {"NUMERIC", ValueKind::Float},
      {"DECIMAL", ValueKind::Float},
      {"TEXT", ValueKind::Str},
      {"CHAR", ValueKind::Str},
      {"VARCHAR", ValueKind::Str},
      {"STRING", ValueKind::Str},
      {"BOOL", ValueKind::Bool},
      {"BOOLEAN", ValueKind::Bool},
      {"BLOB", ValueKind::Bytes},
      {"BYTES", ValueKind::Bytes},
      {"BYTEA", ValueKind::Bytes},
      {"DATETIME", ValueKind::Timestamp},
      {"TIMESTAMP", ValueKind::Timestamp},
      {"TIMESTAMPTZ", ValueKind::Timestamp},
      {"UUID", ValueKind::Uuid},
      {"LIST", ValueKind::List},
      {"ARRAY", ValueKind::List},
      {"MAP", ValueKind::Map},
      {"JSON", ValueKind::Map},
      {"JSONB", ValueKind::Map}};
  for (const auto& [word, kind] : kTypeWords) {
    if (word == upper_word) return kind;
  }
  return std::nullopt;
}

// When with_not is true, IF must be followed by NOT and then EXISTS, so IF EXISTS fails at EXISTS.
// DROP passes false and accepts only IF EXISTS.
Result<bool> parse_if_exists(TokenCursor& c, bool with_not) {
  if (!eat_keyword(c, "IF")) return false;
  if (with_not) {
    if (auto n = expect_keyword(c, "NOT"); !n) return fail(std::move(n.error()));
  }
  if (auto e = expect_keyword(c, "EXISTS"); !e) return fail(std::move(e.error()));
  return true;
}

Result<IndexTarget> parse_index_target(TokenCursor& c) {
  auto table = parse_sql_name(c, kTableName);
  if (!table) return fail(std::move(table.error()));
  auto column = parse_parenthesized_column(c);
  if (!column) return fail(std::move(column.error()));
  return IndexTarget{std::move(*table), std::move(*column)};
}

// Exactly one name may stand between the parentheses: (a, b) fails at the comma, where ) is
// expected.
Result<std::string> parse_parenthesized_column(TokenCursor& c) {
  if (auto open = expect_punct(c, "("); !open) return fail(std::move(open.error()));
  auto name = parse_sql_name(c, kColumnName);
  if (!name) return name;
  if (auto close = expect_punct(c, ")"); !close) return fail(std::move(close.error()));
  return name;
}

// The steps run in a fixed order: name, type word, optional size, constraints. Each failure stops
// parsing at its own token.
Result<SqlColumnDef> parse_column_def(TokenCursor& c) {
  SqlColumnDef def;
  auto name = parse_sql_name(c, kColumnName);
  if (!name) return fail(std::move(name.error()));
  def.column.name = std::move(*name);
  auto kind = parse_column_type(c);
  if (!kind) return fail(std::move(kind.error()));
  def.column.kind = *kind;
  if (auto size = skip_type_size(c); !size) return fail(std::move(size.error()));
  if (auto ok = parse_column_constraints(c, def); !ok) return fail(std::move(ok.error()));
  return def;
}

// Checks follow the parse in order: no primary key, then a constraint naming an undefined column,
// then validate_table_schema. The undefined-column error carries no token position.
Result<SqlStatement::CreateTable> parse_create_table(TokenCursor& c) {
  auto if_not_exists = parse_if_exists(c, true);
  if (!if_not_exists) return fail(std::move(if_not_exists.error()));
  auto table = parse_sql_name(c, kTableName);
  if (!table) return fail(std::move(table.error()));
  if (auto open = expect_punct(c, "("); !open) return fail(std::move(open.error()));
  TableElements elements;
  // Every element writes into the shared elements, so columns and constraints accumulate in
  // written order until ).
  auto ok = parse_list_items(
      c, ")", [&elements](TokenCursor& cc) { return parse_table_element(cc, elements); });
  if (!ok) return fail(std::move(ok.error()));
  // Reported at the current token, which lies after the closing ).
  if (!elements.primary_key) return fail(error_at_current_token(c, kNoPrimaryKey));
  if (const std::string* unknown = unknown_constraint_column(elements)) {
    return fail(CoreError::invalid_query(fmt(kUnknownConstraintColumn, *unknown)));
  }
  auto handle =
      relational::validate_table_schema(build_schema(std::move(*table), std::move(elements)));
  if (!handle) return fail(std::move(handle.error()));
  return SqlStatement::CreateTable{*if_not_exists, std::move(*handle)};
}

// Called after CREATE. CREATE TABLE's result is wrapped into an SqlStatement here, while CREATE
// INDEX returns one directly.
Result<SqlStatement> parse_create_statement(TokenCursor& c) {
  if (eat_keyword(c, "TABLE")) {
    auto create = parse_create_table(c);
    if (!create) return fail(std::move(create.error()));
    return SqlStatement{std::move(*create)};
  }
  if (eat_keyword(c, "INDEX")) return parse_create_index(c);
  return fail(error_at_current_token(c, kAfterCreate));
}

// TABLE or INDEX comes before IF EXISTS, so DROP IF EXISTS TABLE t fails. An index is addressed as
// ON table (column) with no index name, as in DROP INDEX IF EXISTS ON t (c).
Result<SqlStatement> parse_drop_statement(TokenCursor& c) {
  const bool table = eat_keyword(c, "TABLE");
  if (!table && !eat_keyword(c, "INDEX")) return fail(error_at_current_token(c, kAfterDrop));
  auto if_exists = parse_if_exists(c, false);
  if (!if_exists) return fail(std::move(if_exists.error()));
  if (table) {
    auto name = parse_sql_name(c, kTableName);
    if (!name) return fail(std::move(name.error()));
    return SqlStatement{SqlStatement::DropTable{*if_exists, std::move(*name)}};
  }
  if (auto on = expect_keyword(c, "ON"); !on) return fail(std::move(on.error()));
  auto target = parse_index_target(c);
  if (!target) return fail(std::move(target.error()));
  return SqlStatement{
      SqlStatement::DropIndex{*if_exists, std::move(target->table), std::move(target->column)}};
}

// ALTER TABLE name is followed by ADD or DROP, each with an optional COLUMN word whose absence is
// not checked.
Result<SqlStatement> parse_alter_statement(TokenCursor& c) {
  if (auto t = expect_keyword(c, "TABLE"); !t) return fail(std::move(t.error()));
  auto table = parse_sql_name(c, kTableName);
  if (!table) return fail(std::move(table.error()));
  if (eat_keyword(c, "ADD")) {
    eat_keyword(c, "COLUMN");
    auto def = parse_column_def(c);
    if (!def) return fail(std::move(def.error()));
    // An added column may not carry PRIMARY KEY or AUTOINCREMENT; the error is reported at the
    // token after the column definition.
    if (def->primary_key || def->auto_increment) {
      return fail(error_at_current_token(c, kAddPrimaryKey));
    }
    return SqlStatement{SqlStatement::AddColumn{std::move(*table), std::move(def->column)}};
  }
  if (eat_keyword(c, "DROP")) {
    eat_keyword(c, "COLUMN");
    auto column = parse_sql_name(c, kColumnName);
    if (!column) return fail(std::move(column.error()));
    return SqlStatement{SqlStatement::DropColumn{std::move(*table), std::move(*column)}};
  }
  return fail(error_at_current_token(c, kAddOrDrop));
}

}  // namespace vekdb::lang::sql
