// SqlStatement: one parsed SQL statement, owning its texts and literals. Table and column names are
// kept exactly as written (quoted identifiers without their quotes); column paths are dotted texts
// (address.city); literals stay unresolved until the statement runs. A CREATE TABLE statement holds
// the table already validated into its declared handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lang/literal.h"
#include "lang/sql/sql_condition.h"
#include "relational/table_handle.h"

namespace vekdb::lang::sql {

enum class SqlAggregateFunc : std::uint8_t { Count, Sum, Avg, Min, Max };

// Refused by the parser (SUM(*) and the like) and, for statements built otherwise, by the executor.
inline constexpr std::string_view kOnlyCountAcceptsStar = "only COUNT accepts '*'";

struct SelectItem {
  // '*'
  struct Star {};
  struct Column {
    std::string path;
    std::optional<std::string> alias;
  };
  struct Aggregate {
    SqlAggregateFunc func = SqlAggregateFunc::Count;
    std::optional<std::string> argument;  // a plain column name; absent for COUNT(*)
    std::optional<std::string> alias;
  };
  std::variant<Star, Column, Aggregate> node;
};

struct SqlOrderKey {
  std::string path;
  bool descending = false;
};

struct SqlAssignment {
  std::string column;
  Literal value;
};

struct SqlStatement {
  struct Select {
    std::string table;
    std::vector<SelectItem> items;  // at least one
    std::optional<SqlCondition> where;
    std::vector<std::string> group_by;
    std::vector<SqlOrderKey> order_by;
    std::optional<Literal> limit;
    std::optional<Literal> offset;
  };
  struct Insert {
    std::string table;
    std::optional<std::vector<std::string>> columns;  // absent when the statement names none
    std::vector<std::vector<Literal>> rows;           // at least one, each at least one value
    bool upsert = false;                              // UPSERT or INSERT OR REPLACE
  };
  struct Update {
    std::string table;
    std::vector<SqlAssignment> assignments;  // at least one
    std::optional<SqlCondition> where;
  };
  struct Delete {
    std::string table;
    std::optional<SqlCondition> where;
  };
  struct CreateTable {
    bool if_not_exists = false;
    relational::TableHandle table;  // declared by validate_table_schema
  };
  struct DropTable {
    bool if_exists = false;
    std::string table;
  };
  struct CreateIndex {
    bool if_not_exists = false;
    std::string table;
    std::string column;
  };
  struct DropIndex {
    bool if_exists = false;
    std::string table;
    std::string column;
  };
  struct AddColumn {
    std::string table;
    relational::ColumnSchema column;
  };
  struct DropColumn {
    std::string table;
    std::string column;
  };

  // The variant order is the tag order: Select 0 ... DropColumn 9.
  std::variant<Select, Insert, Update, Delete, CreateTable, DropTable, CreateIndex, DropIndex,
               AddColumn, DropColumn>
      node;
};

}  // namespace vekdb::lang::sql
