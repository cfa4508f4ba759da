// Raw LZ4 blocks (the published block format: literal and match sequences, no frame header, no
// stored size) for segment blocks.
//
// Both directions are written here. The compressor is the format's greedy fast mode, and its
// blocks keep the format's end rules, so any conforming decoder reads them; the decoder's messages
// name the exact fault ("literal is out of bounds of the input", ...) and it accepts output
// shorter than the expected size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vekdb::lsm {

// The LZ4 form of `raw` when it is strictly shorter than `raw`, else absent.
std::optional<std::string> lz4_compress_if_smaller(std::string_view raw);
// The same form appended to `out`, and true, when it is strictly shorter; else `out` is left as it
// was, and false.
bool lz4_append_if_smaller(std::string_view raw, std::string& out);

// Decodes `input` into `out` (replaced), producing at most `max_output` bytes. On failure returns
// one of: "provided output is too small for the decompressed data, actual {}, expected {}"
// (max_output, the size the data needs), "literal is out of bounds of the input", "expected
// another byte, found none", "0 is not a valid match offset", "the offset to copy is not contained
// in the decompressed buffer". Memory grows with the bytes actually produced, not with
// `max_output`.
std::optional<std::string> lz4_decompress_block(std::string_view input, std::size_t max_output,
                                                std::string& out);
// The room lz4_decompress_block first gives `out` for `input` and `max_output`: a buffer with at
// least this capacity is decoded into without growing, unless the data expands past the usual
// bound.
std::size_t lz4_decode_room(std::size_t input_size, std::size_t max_output);

}  // namespace vekdb::lsm
