// Full-text search: the rows whose indexed column best matches a query text, ranked by BM25
// (k1 = 1.2, b = 0.75) over the index of fulltext_layout.h. It only reads, through one view
// (normally a read snapshot), and keeps nothing between calls.
//
// Query text: split at White_Space into words; a word ending in '*' is a prefix word (every
// trailing '*' removed); each word is tokenized (tokenizer.h) and each token becomes an exact
// term, except that the last token of a prefix word becomes a prefix term. Equal terms (same bytes
// and the same prefix flag) are kept once, at their first place; a term's place is its index.
//
// Scoring, in exactly this order of operations, so that scores repeat bit for bit:
//   N, T     = the statistics; avgdl = T / N raised to at least 1.0 (1.0 when N = 0)
//   per query term, per stored term it matched (ascending bytes; an exact term matches itself,
//   a prefix term every stored term that begins with it), with df = that stored term's postings:
//     idf          = ln(((N - df) + 0.5) / (df + 0.5) + 1.0)
//     per posting (document, tf):
//       dl           = the stored document length (a missing or malformed one counts as avgdl)
//       norm         = ((dl * 0.75) / avgdl + 0.25) * 1.2
//       contribution = ((idf * tf) * 2.2) / (norm + tf)
//       score        = contribution + score
// so a document gets one contribution per query term and per stored term: "foo foo*" counts foo
// twice, and a prefix term that matches two stored terms in one document counts both.
//
// Ranking: a greater score first in the IEEE 754 total order, then the smaller document key
// bytes. Rows are read one at a time in rank order; a row that is gone is skipped, and so is one
// the filter rejects, until `limit` rows are in. match_all keeps only documents that matched
// every query term.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "relational/query_types.h"
#include "relational/search/scored_row.h"
#include "relational/table_handle.h"

namespace vekdb::relational {

struct QueryTerm {
  std::string term;
  bool prefix = false;
  friend bool operator==(const QueryTerm&, const QueryTerm&) = default;
};

// One scored document before its row is read.
struct FullTextHit {
  std::string doc_key;
  double score = 0.0;
};

// The distinct query terms of a query text, in the order of their first appearance.
std::vector<QueryTerm> parse_fulltext_query(std::string_view query);

// Whether `a` ranks before `b`: a greater score in the IEEE 754 total order (so +0.0 before
// -0.0), then the smaller document key bytes (a prefix of another key first).
bool fulltext_hit_before(const FullTextHit& a, const FullTextHit& b);
// Stable sort into rank order.
void sort_fulltext_hits(std::vector<FullTextHit>& hits);

// Up to `limit` rows of `table` in rank order for `query` on the full-text index of `column`.
// Fails with InvalidQuery "'{table}.{column}' has no full-text index (create one first)" when the
// column is not indexed, and with SchemaMismatch when `filter` names an unknown column; both
// checks run even when `limit` is 0 or the query has no terms, which then give no rows without
// reading the index. Malformed statistics fail with Corruption "full-text statistics for
// '{table}.{column}' are malformed", a posting key without 0x00 with Corruption "malformed
// full-text posting", a posting value that is not 4 bytes with Corruption "malformed term
// frequency", and a document key that does not decode as the primary key with Encoding.
Result<std::vector<ScoredRow>> fulltext_search(const kv::KvRead& view, const TableHandle& table,
                                               std::string_view column, std::string_view query,
                                               std::uint32_t limit, bool match_all,
                                               const Filter* filter);

}  // namespace vekdb::relational
