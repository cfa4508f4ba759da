/*
 * Reads and writes the two alternating 64-byte header slots at the start of the file and the
 * manifest that a slot names. Reading parses both slots, takes the valid one with the higher seq,
 * and read_manifest_bytes then fetches and checks the manifest that slot points at. Writing
 * encodes a version-2 slot into the slot not currently active, with seq one higher, and syncs. The
 * manifest must already be durable when write_header_slot is called, so that a torn slot leaves
 * the older slot current.
 */
#include "lsm/file_header.h"

#include <algorithm>

#include "lsm/big_endian.h"
#include "lsm/checksum.h"
#include "lsm/manifest.h"
#include "value/text_format.h"

namespace vekdb::lsm {

Result<std::optional<HeaderSlot>> parse_header_slot(std::string_view bytes, std::uint8_t slot) {
  // A short slot or one without the magic counts as not valid and comes back absent; only an
  // unknown version is an error.
  if (bytes.size() < kHeaderSlotSize || bytes.substr(0, 8) != kHeaderMagic) {
    return std::optional<HeaderSlot>();
  }
  const std::uint32_t version = load_be32(bytes, 8);
  std::size_t covered;
  HeaderSlot h;
  // Version 2's checksum covers 40 bytes, manifest_crc included; version 1 covers 36 and leaves
  // manifest_crc absent.
  if (version == kHeaderVersion) {
    covered = 40;
    h.manifest_crc = load_be32(bytes, 36);
  } else if (version == kLegacyHeaderVersion) {
    covered = 36;
  } else {
    return value::fail(
        CoreError::backend(value::fmt("unsupported .vekdb format version {}, expected {} (or {})",
                                      version, kHeaderVersion, kLegacyHeaderVersion)));
  }
  // The stored checksum sits right after the bytes it covers: at 40 for version 2, at 36 for
  // version 1.
  if (crc32(bytes.substr(0, covered)) != load_be32(bytes, covered)) {
    return std::optional<HeaderSlot>();
  }
  h.seq = load_be64(bytes, 12);
  h.manifest_offset = load_be64(bytes, 20);
  h.manifest_len = load_be64(bytes, 28);
  h.slot = slot;
  return std::optional<HeaderSlot>(h);
}

std::string encode_header_slot(std::uint64_t seq, std::uint64_t manifest_offset,
                               std::string_view manifest) {
  std::string s(kHeaderMagic);
  append_be<std::uint32_t>(s, kHeaderVersion);
  append_be<std::uint64_t>(s, seq);
  append_be<std::uint64_t>(s, manifest_offset);
  append_be<std::uint64_t>(s, manifest.size());
  append_be<std::uint32_t>(s, crc32(manifest));
  // The 8+4+8+8+8+4 bytes so far make 40, so the checksum lands at offset 40; the resize then
  // zero-pads the slot to 64 bytes.
  append_be<std::uint32_t>(s, crc32(s));
  s.resize(kHeaderSlotSize, '\0');
  return s;
}

Result<std::optional<HeaderSlot>> read_database_header(os::File& file) {
  auto len = file.length();
  if (!len) return value::fail(len.error());
  if (*len < kHeaderSize) return std::optional<HeaderSlot>();
  std::string bytes(kHeaderSize, '\0');
  if (auto r = os::read_exact_at(file, 0, bytes); !r) return value::fail(r.error());
  auto s0 = parse_header_slot(std::string_view(bytes).substr(0, kHeaderSlotSize), 0);
  // A version error in either slot fails the whole read, even when the other slot is valid.
  if (!s0) return s0;
  auto s1 = parse_header_slot(std::string_view(bytes).substr(kHeaderSlotSize), 1);
  if (!s1) return s1;
  // The strict comparison makes slot 0 win a tie: seq 5 in both slots returns slot 0.
  if (*s0 && *s1) return (*s1)->seq > (*s0)->seq ? *s1 : *s0;
  if (*s0) return s0;
  if (*s1) return s1;
  // A file that ends within the first manifest and whose second slot was never written is one
  // whose setup a crash cut short: it holds no data, so it is set up afresh.
  if (*len <= kHeaderSize + manifest_encoded_size(0) &&
      std::all_of(bytes.begin() + kHeaderSlotSize, bytes.end(), [](char c) { return c == '\0'; })) {
    return std::optional<HeaderSlot>();
  }
  return value::fail(CoreError::backend(kNoValidSlot));
}

Result<std::pair<std::uint64_t, std::uint8_t>> write_header_slot(os::File& file,
                                                                 std::uint64_t previous_seq,
                                                                 std::uint8_t active_slot,
                                                                 std::uint64_t manifest_offset,
                                                                 std::string_view manifest) {
  const std::uint64_t seq = previous_seq + 1;
  // A new file passes (0, 1), which writes slot 0 at offset 0 with seq 1; the next call passes (1,
  // 0) and writes slot 1 at offset 64 with seq 2.
  const std::uint8_t slot = active_slot == 0 ? 1 : 0;
  const std::string bytes = encode_header_slot(seq, manifest_offset, manifest);
  if (auto r = file.write_at(slot * kHeaderSlotSize, bytes); !r) return value::fail(r.error());
  if (auto r = file.sync(); !r) return value::fail(r.error());
  return std::pair{seq, slot};
}

Result<std::string> read_manifest_bytes(os::File& file, const HeaderSlot& slot) {
  auto unreadable = [](const CoreError& e) {
    return value::fail(
        CoreError::corruption(value::fmt("manifest unreadable: {}", value::fmt_core_error(e))));
  };
  auto len = file.length();
  if (!len) return unreadable(len.error());
  // A damaged length must not decide an allocation: the range has to lie in the file first.
  if (slot.manifest_offset > *len || slot.manifest_len > *len - slot.manifest_offset) {
    return unreadable(CoreError::backend(os::short_read_text()));
  }
  std::string bytes(static_cast<std::size_t>(slot.manifest_len), '\0');
  if (auto r = os::read_exact_at(file, slot.manifest_offset, bytes); !r) {
    return unreadable(r.error());
  }
  // A version-1 slot has no manifest_crc, so its manifest bytes are accepted unchecked.
  if (slot.manifest_crc && *slot.manifest_crc != crc32(bytes)) {
    return value::fail(CoreError::corruption("manifest checksum mismatch"));
  }
  return bytes;
}

Result<void> write_at_offset(os::File& file, std::uint64_t offset, std::string_view bytes) {
  return file.write_at(offset, bytes);
}

Result<std::unique_ptr<os::File>> open_database_file(os::FileSystem& fs, const std::string& path) {
  return fs.open(path, os::OpenMode::kCreate);
}

Result<void> lock_database_file(os::File& file, const std::string& path_text) {
  auto got = file.try_lock_exclusive();
  if (!got) return value::fail(got.error());
  // A successful call that returns false means another handle holds the lock.
  if (!*got) return value::fail(CoreError::database_locked(path_text));
  return {};
}

}  // namespace vekdb::lsm
