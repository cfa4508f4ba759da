/*
 * Writes a manifest as a fixed-width record through the record codec's writer and reads it back
 * through its reader. Decoding reads the segment count first, then that many entries, and stops
 * with the reader's error at the first failed read. encode_manifest_at sets wal_region_start from
 * the encoded size before encoding.
 */
#include "lsm/manifest.h"

#include "value/record_codec.h"

namespace vekdb::lsm {

namespace {
constexpr std::size_t kSstableRefBytes = 24;
}  // namespace

std::uint64_t manifest_encoded_size(std::size_t segment_count) {
  // 24 covers next_sstable_id, the count and wal_region_start, 8 bytes each; 2 segments give 24 +
  // 48 = 72 bytes.
  return 24 + kSstableRefBytes * static_cast<std::uint64_t>(segment_count);
}

std::string encode_manifest(const Manifest& m) {
  value::RecordWriter w(manifest_encoded_size(m.sstables.size()));
  w.put_u64(m.next_sstable_id);
  w.put_size(m.sstables.size());
  for (const SstableRef& s : m.sstables) {
    w.put_u64(s.generation);
    w.put_u64(s.offset);
    w.put_u64(s.length);
  }
  w.put_u64(m.wal_region_start);
  return w.take();
}

Result<Manifest> decode_manifest(std::string_view bytes) {
  value::RecordReader r(bytes);
  Manifest m;
  std::uint64_t n = 0;
  if (auto got = r.read_fields(m.next_sstable_id, n); !got) return value::fail(got.error());
  // n comes from the input bytes, so the reservation goes through the reader's hint with the
  // per-entry size instead of using n directly.
  m.sstables.reserve(r.reserve_hint(n, kSstableRefBytes));
  for (std::uint64_t i = 0; i < n; ++i) {
    SstableRef s;
    if (auto got = r.read_fields(s.generation, s.offset, s.length); !got) {
      return value::fail(got.error());
    }
    m.sstables.push_back(s);
  }
  if (auto got = r.read_fields(m.wal_region_start); !got) return value::fail(got.error());
  return m;
}

std::string encode_manifest_at(Manifest m, std::uint64_t manifest_offset) {
  // A manifest at offset 4096 with one segment takes 48 bytes, so the log starts at 4144.
  m.wal_region_start = manifest_offset + manifest_encoded_size(m.sstables.size());
  return encode_manifest(m);
}

}  // namespace vekdb::lsm
