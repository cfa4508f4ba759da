// The regions of a database file and its two alternating header slots.
//
//   bytes 0..63     header slot 0
//   bytes 64..127   header slot 1
//   bytes 128..     append-only: segments, manifests and log frames in the order written
//
// Header slot, version 2 (the only version written), big-endian:
//   0  8  magic "VEKDBLS1"
//   8  4  version = 2
//   12 8  seq               sequence number of this slot
//   20 8  manifest_offset   absolute offset of the manifest
//   28 8  manifest_len
//   36 4  manifest_crc      CRC-32 of the manifest bytes
//   40 4  slot checksum     CRC-32 of bytes 0..39 (so it covers manifest_crc)
//   44 20 zero
// Version 1 (read, never written): the same first 36 bytes with version 1, the slot checksum at
// 36 covering bytes 0..35, no manifest checksum.
//
// The current slot is the valid one with the higher seq (slot 0 on a tie). A manifest switch
// writes the other slot with seq + 1 only after the manifest it names is durable, so a torn slot
// write leaves the previous slot current.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "os/file_system.h"
#include "value/core_error.h"

namespace vekdb::lsm {

using value::CoreError;
using value::Result;

inline constexpr std::uint64_t kHeaderSlotSize = 64;
inline constexpr std::uint64_t kHeaderSize = 128;
inline constexpr std::string_view kHeaderMagic = "VEKDBLS1";
inline constexpr std::uint32_t kHeaderVersion = 2;
inline constexpr std::uint32_t kLegacyHeaderVersion = 1;
inline constexpr const char* kNoValidSlot =
    "corrupt or unrecognized .vekdb header: neither slot is valid";

struct HeaderSlot {
  std::optional<std::uint32_t> manifest_crc;  // absent for a version-1 slot
  std::uint64_t seq = 0;
  std::uint64_t manifest_offset = 0;
  std::uint64_t manifest_len = 0;
  std::uint8_t slot = 0;  // where it was read from
  friend bool operator==(const HeaderSlot&, const HeaderSlot&) = default;
};

// One slot's 64 bytes: a HeaderSlot, absent when the slot is not valid (no magic, checksum
// mismatch), or Backend "unsupported .vekdb format version {}, expected {} (or {})".
Result<std::optional<HeaderSlot>> parse_header_slot(std::string_view bytes, std::uint8_t slot);

// The 64 bytes of a version-2 slot naming `manifest` at `manifest_offset`.
std::string encode_header_slot(std::uint64_t seq, std::uint64_t manifest_offset,
                               std::string_view manifest);

// The current slot. Absent when the file holds no database yet: shorter than the header, or, with
// no valid slot, no longer than the header and a first manifest with the second slot all zero
// bytes. That is what a crash leaves while a new file is set up, between writing the first
// manifest and finishing slot 0 (not yet written, or torn); such a file holds no data, so setting
// it up again loses nothing. Fails with Backend: a file error, the unsupported-version text, or
// kNoValidSlot.
Result<std::optional<HeaderSlot>> read_database_header(os::File& file);

// Writes a version-2 slot with seq = previous_seq + 1 into slot 1 - active_slot and syncs the
// file; returns the new (seq, slot). A new file starts with previous_seq 0 and active_slot 1.
Result<std::pair<std::uint64_t, std::uint8_t>> write_header_slot(os::File& file,
                                                                 std::uint64_t previous_seq,
                                                                 std::uint8_t active_slot,
                                                                 std::uint64_t manifest_offset,
                                                                 std::string_view manifest);

// The manifest bytes a slot names, checked against its manifest_crc when present. Corruption
// "manifest unreadable: {}" when the range is not all in the file (checked against the file
// length before anything is allocated), "manifest checksum mismatch" when the bytes differ.
Result<std::string> read_manifest_bytes(os::File& file, const HeaderSlot& slot);

// Writes all bytes at an absolute offset; no sync.
Result<void> write_at_offset(os::File& file, std::uint64_t offset, std::string_view bytes);

// Opens (creating, never truncating) the database file for reading and writing. No lock.
Result<std::unique_ptr<os::File>> open_database_file(os::FileSystem& fs, const std::string& path);

// Takes the exclusive whole-file lock without waiting: DatabaseLocked with `path_text` when
// another handle holds it, Backend for any other failure.
Result<void> lock_database_file(os::File& file, const std::string& path_text);

}  // namespace vekdb::lsm
