// Fuzzes decoding stored property maps and values, and checks that what decodes re-encodes to a
// form that decodes the same way.
#include <cstddef>
#include <cstdint>
#include <string>

#include "value/prop_codec.h"

using namespace vekdb::value;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto map = decode_prop_map(bytes);
  if (map) {
    auto again = encode_prop_map(*map);
    if (!again || again->size() != prop_map_encoded_size(*map)) __builtin_trap();
    auto round = decode_prop_map(*again);
    if (!round || *encode_prop_map(*round) != *again) __builtin_trap();
  }
  RecordReader in(bytes);
  (void)deserialize_prop_value(in);
  return 0;
}
