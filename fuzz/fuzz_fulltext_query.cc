// Fuzzes the full-text tokenizer and query parser with arbitrary bytes (texts and queries come
// from outside), and checks what they promise: every token is non-empty, holds no 0x00 byte and is
// valid UTF-8, and the query terms are tokens without repeats.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "relational/search/fulltext_search.h"
#include "relational/search/tokenizer.h"
#include "value/utf8.h"

using namespace vekdb;

namespace {

void check_token(std::string_view token) {
  if (token.empty() || token.find('\0') != std::string_view::npos) __builtin_trap();
  if (value::validate_utf8(token)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& token : relational::tokenize_text(text)) check_token(token);
  const auto terms = relational::parse_fulltext_query(text);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    check_token(terms[i].term);
    for (std::size_t k = 0; k < i; ++k) {
      if (terms[k] == terms[i]) __builtin_trap();
    }
  }
  return 0;
}
