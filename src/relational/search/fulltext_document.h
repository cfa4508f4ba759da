// Adding one document to a full-text index, or taking it out, inside the caller's write
// transaction (layout in fulltext_layout.h).
//
// Adding `text` as document `doc_key` writes one posting per distinct term (ascending term
// bytes), the document length and the statistics (doc_count + 1, total_tokens + length); a text
// without tokens is still a document of length 0. Removing tokenizes the same text again and
// deletes exactly the keys the add wrote, then lowers the statistics, each count saturating at 0;
// removing the last document stores (0, 0), it does not delete the record. The statistics are
// read through the transaction, so earlier writes of the same transaction count.
//
// The statistics are read before anything is written: malformed statistics fail with nothing
// written. On a store error the writes before it stay pending, and the caller drops its
// transaction. A batch of documents holds its changes back in a FulltextWriteBatch instead
// (fulltext_write_batch.h), which writes the same.
#pragma once

#include <string_view>

#include "kv/kv_store.h"
#include "value/core_error.h"

namespace vekdb::relational {

// delta > 0 adds `text` as document `doc_key` of the index of (table, column); any other delta
// removes it, and then `text` must be the text that was indexed for that document.
value::Result<void> fulltext_index_document(kv::KvWrite& view, std::string_view table,
                                            std::string_view column, std::string_view doc_key,
                                            std::string_view text, int delta);

}  // namespace vekdb::relational
