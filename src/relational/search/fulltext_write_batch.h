// Document changes of full-text indexes held back and written together: for any number of
// documents added to or removed from any number of indexes, what fulltext_index_document would
// have written for each in turn, written as one pass per index in ascending key order (layout in
// fulltext_layout.h). A store takes writes in key order far faster than the same writes scattered
// by term, document after document.
//
// Holding back changes nothing of what ends up stored: for every posting key and document key the
// changes touched, the batch writes what the last change of that key would have left (a removal
// deletes, an addition puts its count, so a document removed and added again in one batch keeps
// the terms of its last text), and the statistics as the changes leave them one after the other,
// each count saturating at 0 on a removal as fulltext_index_document's do. Until the batch is
// applied none of it is in the view: a caller holds changes back only while nothing but the batch
// reads the index's key spaces and statistics (a batch of row writes, an index's backfill), and
// applies them before anything else may read them, on a failure too.
//
// An index's statistics are read through the view at its first change, so that a malformed record
// fails that change with the Corruption of load_fulltext_stats, and are kept in the batch after.
//
// Not thread-safe: one batch belongs to one write transaction's thread.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::relational {

class FulltextWriteBatch {
 public:
  FulltextWriteBatch();
  ~FulltextWriteBatch();
  FulltextWriteBatch(const FulltextWriteBatch&) = delete;
  FulltextWriteBatch& operator=(const FulltextWriteBatch&) = delete;

  // Records the change fulltext_index_document(view, table, column, doc_key, text, delta) makes:
  // delta > 0 adds `text` as document `doc_key`, any other delta removes it (then `text` must be
  // the text that was indexed for it).
  value::Result<void> record(const kv::KvRead& view, std::string_view table,
                             std::string_view column, std::string_view doc_key,
                             std::string_view text, int delta);

  // Writes every change recorded and forgets them: index by index in the order of their first
  // change, the postings, then the document lengths, each in ascending key order, then the
  // statistics. The first failing write ends it.
  value::Result<void> apply(kv::KvWrite& view);

 private:
  struct Index;
  Index* find(std::string_view table, std::string_view column) const;

  std::vector<std::unique_ptr<Index>> indexes_;
};

}  // namespace vekdb::relational
