// The arguments a method body takes already in core form. The interface lifts them from the
// bytes they arrive in (ffi/prop_map_list.h), checking them as reading their interface form
// would, so that a body holds neither that form nor the bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/ffi_error.h"
#include "relational/query_types.h"
#include "relational/table_write.h"
#include "value/prop_value.h"

namespace vekdb::engine {

// A text argument read where it lies, valid while the body runs (its bytes are released with the
// call's arguments).
struct TextArg {
  std::string_view text;
};

// A map argument: the value::PropMap that props_from_ffi of its interface form gives.
struct LiftedPropMap {
  value::PropMap map;
};

// A value argument: the value::PropValue that prop_value_from_ffi of its interface form gives.
struct LiftedPropValue {
  value::PropValue value;
};

// A query argument: what query_from_ffi of its interface form gives, its failure for the body to
// report where it reports its other failures.
struct LiftedQuery {
  FfiResult<relational::Query> query;
};

// The rows of a bulk write (a list of maps): kept in the bytes they arrived in and read one at a
// time into core form as the write walks them, so that a batch of a million rows is never held
// decoded whole. Move-only.
class PropMapRows {
 public:
  PropMapRows() = default;
  explicit PropMapRows(std::unique_ptr<relational::RowSource> rows) : rows_(std::move(rows)) {}

  std::size_t size() const { return rows_ ? rows_->size() : 0; }
  relational::RowSource& rows() { return *rows_; }

 private:
  std::unique_ptr<relational::RowSource> rows_;
};

}  // namespace vekdb::engine
