// The stored form of a TableDef (the body of a catalog entry). Little-endian, fields back to back:
//
//   TableDef:      name (u64 length + UTF-8), columns (u64 count + ColumnSchema each),
//                  primary_key (u64 length + UTF-8), auto_increment_pk (1 byte, 0 or 1),
//                  indexed_columns (u64 count + each name as u64 length + UTF-8)
//   ColumnSchema:  name (u64 length + UTF-8), kind (u32 ValueKind index 0..9),
//                  nullable (1 byte), unique (1 byte),
//                  default (1 byte 0 = absent, or 1 followed by the stored PropValue)
//
// The reader takes the definition as valid (it checks the encoding, not the invariants) and
// ignores bytes after the last field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "relational/table_handle.h"

namespace vekdb::relational {

Result<std::string> encode_table_def(const TableDef& def);
Result<TableDef> decode_table_def(std::string_view bytes);

// A stored list of texts (u64 count, then each as u64 length + UTF-8), as the search indexes keep
// their column lists; bytes after the last text are ignored.
std::string encode_text_list(const std::vector<std::string>& texts);
Result<std::vector<std::string>> decode_text_list(std::string_view bytes);

}  // namespace vekdb::relational
