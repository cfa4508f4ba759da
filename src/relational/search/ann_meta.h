// AnnMeta: the record of one vector index, kept in "meta" under "relannmeta:{table}:{column}".
//
// Stored form (the little-endian record encoding, fields in this order):
//   byte 0          metric (u8: 0 Cosine, 1 Dot, 2 Euclidean)
//   bytes 1..4      m (u32)
//   bytes 5..8      ef_construction (u32)
//   bytes 9..12     dim (u32)
//   byte 13         entry's option tag: 0 none, 1 present
//   bytes 14..21    entry (u64), only when present
//   then            max_level (u8), next_id (u64), count (u64)
// 31 bytes without an entry point, 39 with one. Bytes after count are ignored on reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "value/core_error.h"

namespace vekdb::relational {

using value::Result;

struct AnnMeta {
  std::uint8_t metric = 0;
  // Neighbours per node and level; an existing list is cut back past 2 x m on level 0, m above.
  // Validated (2..1024) when an index is created, but read back as stored.
  std::uint32_t m = 16;
  std::uint32_t ef_construction = 200;  // search width while inserting
  std::uint32_t dim = 0;                // length of every vector; meaningful while count > 0
  std::optional<std::uint64_t> entry;   // the entry point; none while the graph is empty
  std::uint8_t max_level = 0;           // the entry point's level
  std::uint64_t next_id = 1;            // ids start at 1, only grow and are never reused
  std::uint64_t count = 0;              // vectors in the graph

  friend bool operator==(const AnnMeta&, const AnnMeta&) = default;
};

std::string encode_ann_meta(const AnnMeta& meta);

// The record's fields; Encoding with the decoder's text when bytes are missing or the option tag
// is not 0 or 1. The metric byte is not checked here (vector_metric_from_u8 does).
Result<AnnMeta> decode_ann_meta(std::string_view bytes);

}  // namespace vekdb::relational
