// The operating-system seam of the on-disk store: every file service the store uses goes through
// these interfaces, so tests can swap in a fault-injecting file system and a port to another
// system replaces this folder alone.
//
// Contracts:
// - Failures are CoreError Backend carrying the system error's text ("<description> (os error N)").
// - File operations are positioned: there is no shared file position, so handles may be used from
//   several threads at once (each call is independent).
// - The exclusive lock is a whole-file advisory lock that conflicts between any two opens of the
//   file, in one process or in two; it belongs to the open handle (and its duplicates) and goes
//   away with the last of them.
// - A mapping is a read-only view of the file's first bytes as long as the file was when it was
//   taken; it stays valid while anyone holds it, even after the file is closed, renamed over or
//   removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "value/core_error.h"

namespace vekdb::lsm::os {

using value::CoreError;
using value::Result;

class Mapping {
 public:
  virtual ~Mapping() = default;
  virtual std::string_view bytes() const = 0;
};

class File {
 public:
  virtual ~File() = default;

  // Reads up to buf.size() bytes at `offset`, looping over partial reads; fewer bytes come back
  // only at the end of the file.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) = 0;
  // Writes all of `data` at `offset`, looping over partial writes; extends the file as needed.
  virtual Result<void> write_at(std::uint64_t offset, std::string_view data) = 0;
  virtual Result<std::uint64_t> length() = 0;
  virtual Result<void> set_length(std::uint64_t length) = 0;
  // Makes everything written so far durable, the file's length included.
  virtual Result<void> sync() = 0;
  // Takes the exclusive lock without waiting: false when another handle holds it.
  virtual Result<bool> try_lock_exclusive() = 0;
  // A second handle on the same open file, sharing its lock.
  virtual Result<std::unique_ptr<File>> duplicate() = 0;
  // A read-only view of the whole file as long as it is now.
  virtual Result<std::shared_ptr<const Mapping>> map_read_only() = 0;
};

enum class OpenMode : std::uint8_t {
  kCreate,          // read and write; created when missing, never truncated
  kCreateTruncate,  // read and write; created when missing, cut to zero length otherwise
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) = 0;
  // Creates the directory and every missing ancestor; an existing directory is no error.
  virtual Result<void> create_directories(const std::string& path) = 0;
  // Makes the creation, renaming or removal of entries in `path`'s directory durable.
  virtual Result<void> sync_parent_directory(const std::string& path) = 0;
  // Replaces `to` when it exists, even while `to` is open, locked and mapped elsewhere.
  virtual Result<void> rename(const std::string& from, const std::string& to) = 0;
  // Fails when `to` exists; never replaces it.
  virtual Result<void> rename_no_replace(const std::string& from, const std::string& to) = 0;
  virtual Result<void> remove(const std::string& path) = 0;
  virtual Result<bool> exists(const std::string& path) = 0;
};

// The real file system of this machine.
FileSystem& posix_file_system();

// Reads exactly buf.size() bytes at `offset`; a file that ends first fails with Backend
// short_read_text().
Result<void> read_exact_at(File& file, std::uint64_t offset, std::span<char> buf);

// "unexpected end of file": the system text of a read that found fewer bytes than it needed.
std::string short_read_text();

// The directory part of `path` ("" when it has none).
std::string parent_directory(std::string_view path);

}  // namespace vekdb::lsm::os
