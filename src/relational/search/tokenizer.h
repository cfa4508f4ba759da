// The full-text tokenizer: how a text becomes the terms that the full-text indexes store and that
// queries look up.
//
// A token is a maximal run of word characters (Alphabetic, or a number of category Nd, Nl or No),
// lower-cased as a whole with the full default lower-case mapping (so one character may become
// several, and a capital sigma at the end of a token takes its final form). Everything else
// separates: spaces, punctuation, '_', '*', symbols, controls, and every byte that does not start
// a well-formed UTF-8 sequence (the text may have come from outside). There is no stemming, no
// stop-word list and no length limit.
//
// Invariants callers rely on: a token is never empty, never holds the byte 0x00 and is valid
// UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vekdb::relational {

// The tokens of one text, one at a time, in text order, repeats included. A token is handed out
// as a view that stays valid until the next call and while the text lives: a token that is
// already lower-case is a piece of the text itself, so most tokens cost no copy.
class TokenWalker {
 public:
  explicit TokenWalker(std::string_view text) : text_(text) {}

  // The next token into `token` and true; false at the end of the text.
  bool next(std::string_view& token);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string lowered_;  // the last token that lower-casing changed
};

// The tokens of `text` in text order, repeats included.
std::vector<std::string> tokenize_text(std::string_view text);

}  // namespace vekdb::relational
