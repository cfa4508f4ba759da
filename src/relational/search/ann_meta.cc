/*
 * Converts AnnMeta to and from its record bytes. The encoder writes the fields in one fixed order
 * that the decoder reads in the same order, so the two functions must change together.
 */
#include "relational/search/ann_meta.h"

#include <utility>

#include "value/record_codec.h"

namespace vekdb::relational {

using value::fail;
using value::RecordReader;
using value::RecordWriter;

std::string encode_ann_meta(const AnnMeta& meta) {
  // 39 is the size with an entry point: 1 + 3 x 4 + 1 + 8 + 1 + 8 + 8, so the buffer never grows.
  RecordWriter out(39);
  out.put_u8(meta.metric);
  out.put_u32(meta.m);
  out.put_u32(meta.ef_construction);
  out.put_u32(meta.dim);
  out.put_option_tag(meta.entry.has_value());
  if (meta.entry) out.put_u64(*meta.entry);
  out.put_u8(meta.max_level);
  out.put_u64(meta.next_id);
  out.put_u64(meta.count);
  return out.take();
}

Result<AnnMeta> decode_ann_meta(std::string_view bytes) {
  RecordReader in(bytes);
  AnnMeta meta;
  if (auto r = in.read_fields(meta.metric, meta.m, meta.ef_construction, meta.dim); !r) {
    return fail(std::move(r.error()));
  }
  auto has_entry = in.get_option_tag();
  if (!has_entry) return fail(std::move(has_entry.error()));
  // The u64 follows only when the tag is set; otherwise meta.entry stays empty.
  if (*has_entry) {
    auto entry = in.get_u64();
    if (!entry) return fail(std::move(entry.error()));
    meta.entry = *entry;
  }
  if (auto r = in.read_fields(meta.max_level, meta.next_id, meta.count); !r) {
    return fail(std::move(r.error()));
  }
  // Bytes after count are not checked.
  return meta;
}

}  // namespace vekdb::relational
