// Fuzzes decoding stored node and edge records, and checks that what decodes re-encodes to a form
// that decodes to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "graph/graph_records.h"

using namespace vekdb::graph;

namespace {

template <class Decode, class Encode>
void round_trip(std::string_view bytes, Decode decode, Encode encode) {
  auto record = decode(bytes);
  if (!record) return;
  auto again = encode(*record);
  if (!again) __builtin_trap();
  auto round = decode(*again);
  if (!round || *encode(*round) != *again) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  round_trip(bytes, decode_node_record, encode_node_record);
  round_trip(bytes, decode_edge_record, encode_edge_record);
  return 0;
}
