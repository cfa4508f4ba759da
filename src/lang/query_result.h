// The parameters of one SQL statement or graph query and its tabular result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/prop_value.h"

namespace vekdb::lang {

// positional: position 0 first. named: parameter name to value, ordered by name; empty when the
// caller gave none.
struct QueryParams {
  std::vector<value::PropValue> positional;
  value::PropMap named;
};

// Every row holds one value per column, in column order. affected counts the rows inserted,
// updated or deleted; it is 0 for queries.
struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<value::PropValue>> rows;
  std::uint64_t affected = 0;
};

}  // namespace vekdb::lang
