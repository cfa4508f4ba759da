#include "relational/search/fulltext_document.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "relational/catalog.h"
#include "relational/search/fulltext_layout.h"
#include "relational/search/tokenizer.h"

namespace vekdb::relational {

using value::fail;

Result<void> fulltext_index_document(kv::KvWrite& view, std::string_view table,
                                     std::string_view column, std::string_view doc_key,
                                     std::string_view text, int delta) {
  const bool adding = delta > 0;
  const std::vector<std::string> tokens = tokenize_text(text);
  // Ordered by term bytes, so postings are written in ascending key order.
  std::map<std::string_view, std::uint32_t> counts;
  for (const std::string& token : tokens) ++counts[token];
  const std::uint64_t length = tokens.size();

  const std::string_view postings = fts_postings_keyspace(table, column);
  for (const auto& [term, tf] : counts) {
    const std::string key = fts_posting_key(term, doc_key);
    auto r = adding ? view.kv_put(postings, key, encode_fulltext_count(tf))
                    : view.kv_delete(postings, key);
    if (!r) return r;
  }

  const std::string_view lengths = fts_doc_keyspace(table, column);
  // The stored length is the low 32 bits of the token count.
  auto r = adding ? view.kv_put(lengths, doc_key,
                                encode_fulltext_count(static_cast<std::uint32_t>(length)))
                  : view.kv_delete(lengths, doc_key);
  if (!r) return r;

  auto stats = load_fulltext_stats(view, table, column);
  if (!stats) return fail(std::move(stats.error()));
  if (adding) {
    stats->doc_count += 1;
    stats->total_tokens += length;
  } else {
    stats->doc_count = stats->doc_count > 0 ? stats->doc_count - 1 : 0;
    stats->total_tokens = stats->total_tokens > length ? stats->total_tokens - length : 0;
  }
  return view.kv_put(kMetaKeyspace, fts_stat_key(table, column), encode_fulltext_stats(*stats));
}

}  // namespace vekdb::relational
