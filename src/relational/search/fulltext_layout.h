// Where a full-text index keeps its data. An index covers one Str column of one table and is named
// by the pair (table, column); table and column names never hold "__" or ':', so the names below
// never collide.
//
//   key space "{table}__fts_{column}"     postings: key = term bytes, 0x00, document key;
//                                         value = term frequency, u32 big-endian (4 bytes)
//   key space "{table}__ftsdoc_{column}"  document lengths: key = document key;
//                                         value = token count, u32 big-endian (4 bytes)
//   "meta" "relftsstat:{table}:{column}"  FullTextStats, 16 bytes (below)
//   "meta" "relfts:{table}"               the table's indexed columns, in creation order
//                                         (search_upkeep.h)
//
// The document key is the sortable form of the row's primary key (value/sortable_key.h). A term
// holds no 0x00 byte, so a posting key splits at its first 0x00, and the postings of one term are
// contiguous and ordered by document key: term T lies in [T 0x00, T 0x01), and every term that
// begins with P in [P, prefix_successor(P)).
//
// FullTextStats layout: doc_count (u64 big-endian, bytes 0..7), the number of documents;
// total_tokens (u64 big-endian, bytes 8..15), the sum of their lengths. An absent record reads as
// (0, 0); a present value of any other length than 16 is malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::relational {

using value::Result;

struct FullTextStats {
  std::uint64_t doc_count = 0;
  std::uint64_t total_tokens = 0;
  friend bool operator==(const FullTextStats&, const FullTextStats&) = default;
};

// Interned key-space names.
std::string_view fts_postings_keyspace(std::string_view table, std::string_view column);
std::string_view fts_doc_keyspace(std::string_view table, std::string_view column);

std::string fts_posting_key(std::string_view term, std::string_view doc_key);
std::string fts_stat_key(std::string_view table, std::string_view column);
std::string fts_list_key(std::string_view table);

std::string encode_fulltext_stats(const FullTextStats& stats);
// The statistics of (table, column) through any view: absent gives (0, 0); a value that is not 16
// bytes fails with Corruption "full-text statistics for '{table}.{column}' are malformed".
Result<FullTextStats> load_fulltext_stats(const kv::KvRead& view, std::string_view table,
                                          std::string_view column);

// Term frequencies and document lengths: u32 big-endian.
std::string encode_fulltext_count(std::uint32_t count);
// None unless `bytes` is exactly 4 bytes.
std::optional<std::uint32_t> decode_fulltext_count(std::string_view bytes);

Result<std::vector<std::string>> load_fulltext_index_list(const kv::KvRead& view,
                                                          std::string_view table);
// An empty list deletes the list key.
Result<void> store_fulltext_index_list(kv::KvWrite& view, std::string_view table,
                                       const std::vector<std::string>& columns);

}  // namespace vekdb::relational
