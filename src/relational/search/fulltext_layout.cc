/*
 * Builds the key-space names and keys where a full-text index lives, encodes and decodes its
 * big-endian statistics and counts, and passes the per-table column list to the shared
 * search-index list helpers.
 */
#include "relational/search/fulltext_layout.h"

#include <utility>

#include "kv/keyspace.h"
#include "relational/catalog.h"
#include "relational/search_upkeep.h"
#include "value/text_format.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

// Two u64 fields of 8 bytes each: doc_count, then total_tokens.
constexpr std::size_t kStatsBytes = 16;

// Writes the most significant byte first; i runs from sizeof(U) - 1 down to 0, so a u32 of
// 0x01020304 appends bytes 01 02 03 04.
template <class U>
void append_be(std::string& out, U v) {
  for (std::size_t i = sizeof(U); i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads the first sizeof(U) bytes with no length check, so callers must check the size first.
template <class U>
U load_be(std::string_view bytes) {
  U v = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) {
    v = static_cast<U>((v << 8) | static_cast<unsigned char>(bytes[i]));
  }
  return v;
}

}  // namespace

std::string_view fts_postings_keyspace(std::string_view table, std::string_view column) {
  // Interning gives a view that stays valid after the formatted temporary is gone.
  return kv::intern_keyspace_name(value::fmt("{}__fts_{}", table, column));
}

std::string_view fts_doc_keyspace(std::string_view table, std::string_view column) {
  return kv::intern_keyspace_name(value::fmt("{}__ftsdoc_{}", table, column));
}

std::string fts_posting_key(std::string_view term, std::string_view doc_key) {
  std::string key;
  key.reserve(term.size() + 1 + doc_key.size());
  // The 0x00 separator keeps all postings of one term contiguous and lets the key split at its
  // first 0x00.
  key.append(term);
  key.push_back('\0');
  key.append(doc_key);
  return key;
}

std::string fts_stat_key(std::string_view table, std::string_view column) {
  return value::fmt("relftsstat:{}:{}", table, column);
}

std::string fts_list_key(std::string_view table) {
  return value::fmt("relfts:{}", table);
}

std::string encode_fulltext_stats(const FullTextStats& stats) {
  std::string out;
  out.reserve(kStatsBytes);
  append_be(out, stats.doc_count);
  append_be(out, stats.total_tokens);
  return out;
}

Result<FullTextStats> load_fulltext_stats(const kv::KvRead& view, std::string_view table,
                                          std::string_view column) {
  // A store error is passed up; an absent record gives the zero statistics.
  auto stored = view.kv_get(kMetaKeyspace, fts_stat_key(table, column));
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return FullTextStats{};
  const std::string& bytes = **stored;
  if (bytes.size() != kStatsBytes) {
    return fail(CoreError::corruption(
        value::fmt("full-text statistics for '{}.{}' are malformed", table, column)));
  }
  return FullTextStats{load_be<std::uint64_t>(bytes),
                       load_be<std::uint64_t>(std::string_view(bytes).substr(8))};
}

std::string encode_fulltext_count(std::uint32_t count) {
  std::string out;
  out.reserve(4);
  append_be(out, count);
  return out;
}

std::optional<std::uint32_t> decode_fulltext_count(std::string_view bytes) {
  // The size check comes before load_be, which would otherwise read past a short value.
  if (bytes.size() != 4) return std::nullopt;
  return load_be<std::uint32_t>(bytes);
}

Result<std::vector<std::string>> load_fulltext_index_list(const kv::KvRead& view,
                                                          std::string_view table) {
  return load_search_index_list(view, fts_list_key(table));
}

Result<void> store_fulltext_index_list(kv::KvWrite& view, std::string_view table,
                                       const std::vector<std::string>& columns) {
  return store_search_index_list(view, fts_list_key(table), columns);
}

}  // namespace vekdb::relational
