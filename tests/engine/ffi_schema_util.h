// Interface table schemas for the tests that build records in C++ (the core and conversion tests).
#pragma once

#include <string>
#include <utility>

#include "engine/records.h"

namespace vekdb::engine::testing {

// A table of one NOT NULL Int column "id", with `primary_key` declared as its key.
inline FfiTableSchema id_table_schema(std::string name, std::string primary_key = "id",
                                      bool auto_increment = false) {
  return FfiTableSchema{.name = std::move(name),
                        .columns = {FfiColumn{.name = "id",
                                              .kind = FfiColumnKind::Int,
                                              .nullable = false,
                                              .unique = false,
                                              .default_value = std::nullopt}},
                        .primary_key = std::move(primary_key),
                        .auto_increment = auto_increment,
                        .indexed_columns = {}};
}

}  // namespace vekdb::engine::testing
