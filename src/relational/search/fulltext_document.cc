/*
 * Indexes or removes one document by recording it in a one-document FulltextWriteBatch and
 * applying that batch to the view, so it writes what a batch would.
 */
#include "relational/search/fulltext_document.h"

#include "relational/search/fulltext_write_batch.h"

namespace vekdb::relational {

value::Result<void> fulltext_index_document(kv::KvWrite& view, std::string_view table,
                                            std::string_view column, std::string_view doc_key,
                                            std::string_view text, int delta) {
  FulltextWriteBatch batch;
  // A failure in record returns before apply is ever called.
  if (auto r = batch.record(view, table, column, doc_key, text, delta); !r) return r;
  return batch.apply(view);
}

}  // namespace vekdb::relational
