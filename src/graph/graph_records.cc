/*
 * Encodes and decodes the stored node and edge records with the shared record writer and reader
 * and the shared property-map codec. Each encoder sizes its buffer up front: one u64 word per
 * length or endpoint, plus the text bytes, plus the encoded size of the properties. The decoders
 * read the fields in the order the encoders write them and return the first error they meet.
 */
#include "graph/graph_records.h"

#include <utility>

#include "value/prop_codec.h"
#include "value/record_codec.h"

namespace vekdb::graph {

using value::fail;
using value::RecordReader;
using value::RecordWriter;

namespace {

// The width of each u64 field: a text length or an edge endpoint.
constexpr std::size_t kSizeBytes = 8;

}  // namespace

Result<std::string> encode_node_record(const NodeRecord& record) {
  // Example: label Person without properties gives 8 + 6 + the empty map's 8-byte count, 22 bytes.
  RecordWriter out(kSizeBytes + record.label.size() +
                   value::prop_map_encoded_size(record.properties));
  out.put_text(record.label);
  value::serialize_prop_map(out, record.properties);
  return out.take();
}

Result<NodeRecord> decode_node_record(std::string_view bytes) {
  RecordReader in(bytes);
  NodeRecord record;
  auto label = in.get_text();
  if (!label) return fail(std::move(label.error()));
  record.label = std::move(*label);
  auto properties = value::deserialize_prop_map(in);
  if (!properties) return fail(std::move(properties.error()));
  record.properties = std::move(*properties);
  return record;
}

Result<std::string> encode_edge_record(const EdgeRecord& record) {
  // Three u64 words (from, to and the type length). Edge 1 -> 2 of type knows without properties
  // gives 24 + 5 + 8 = 37 bytes.
  RecordWriter out(3 * kSizeBytes + record.edge_type.size() +
                   value::prop_map_encoded_size(record.properties));
  out.put_u64(record.from);
  out.put_u64(record.to);
  out.put_text(record.edge_type);
  value::serialize_prop_map(out, record.properties);
  return out.take();
}

Result<EdgeRecord> decode_edge_record(std::string_view bytes) {
  RecordReader in(bytes);
  EdgeRecord record;
  // from and then to, in the order encode_edge_record wrote them.
  if (auto r = in.read_fields(record.from, record.to); !r) return fail(std::move(r.error()));
  auto edge_type = in.get_text();
  if (!edge_type) return fail(std::move(edge_type.error()));
  record.edge_type = std::move(*edge_type);
  // The properties come last, so any bytes after them are left unread.
  auto properties = value::deserialize_prop_map(in);
  if (!properties) return fail(std::move(properties.error()));
  record.properties = std::move(*properties);
  return record;
}

}  // namespace vekdb::graph
