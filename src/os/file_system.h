// The operating-system seam of the on-disk store: every file service the store uses goes through
// these interfaces, so tests can swap in a fault-injecting file system and a port to another
// system replaces this folder alone.
//
// Contracts:
// - Failures are CoreError Backend carrying the system error's text ("<description> (os error N)").
// - Paths are UTF-8 text. A path holding a NUL byte is refused (Backend) before the system sees
//   it; on Windows so is one that is not UTF-8, which has no UTF-16 form.
// - File operations are positioned: there is no shared file position, so handles may be used from
//   several threads at once (each call is independent).
// - The exclusive lock is a whole-file advisory lock that conflicts between any two opens of the
//   file, in one process or in two; it belongs to the open handle (and its duplicates) and goes
//   away with the last of them. Since it belongs to the file and not to the path, a caller that
//   must hold the file a path names checks, once locked, that the path still names it
//   (path_names_file).
// - A handle stays usable after its file is renamed over or removed; it keeps reaching the same
//   file, which then has no name (or another one).
// - A handle belongs to the process that opened it. In the child of a fork the system's handle is
//   closed at the fork, so that the child holds no share in its parent's lock; every call on the
//   handle fails there, and releasing it closes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "value/core_error.h"

namespace vekdb::os {

using value::CoreError;
using value::Result;

// What tells one file from another: equal for every handle and path that reach the same file while
// it exists. (A device and a file number on it; the numbers mean nothing beyond equality.)
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Who may use a file: its permission bits and its owner, as the system keeps them. The store never
// interprets them; it only gives a file that takes another's place the other's.
struct FileAccess {
  std::uint32_t mode = 0;  // permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  friend bool operator==(const FileAccess&, const FileAccess&) = default;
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
  // write_at, then durable as by sync, for a caller with no other write pending in the file: where
  // the system has it, one call that syncs the range written and the file's length, which spares
  // the second call's cost on every commit.
  virtual Result<void> write_at_durable(std::uint64_t offset, std::string_view data) {
    if (auto r = write_at(offset, data); !r) return r;
    return sync();
  }
  // A hint, not a durability point: starts writing [offset, offset + length) to the disk now, so
  // that a later sync of a large file finds little left to do. Does nothing where the platform
  // has no such service.
  virtual void start_writeback(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
  // A hint, not a write: sets disk space aside for [offset, offset + length), beyond the end of
  // the file as well, without changing the file's length or any byte read from it, so that a later
  // write there finds its blocks allocated and its sync records no allocation. A write into
  // space set aside past the end is as durable as any other write that grows the file: the length
  // and what the system keeps of that space becoming written are metadata needed to read the
  // bytes back, which write_at_durable and sync make durable with them. Does nothing where the
  // platform has no such service; a failure (a full disk) is ignored, a later write then taking its
  // space as it would have anyway.
  virtual void reserve(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
  // Gives back the space set aside past the end of the file, keeping its length and every byte.
  // A hint as well; only for a caller that writes the file through no other handle meanwhile.
  virtual void release_reserved() {}
  // Takes the exclusive lock without waiting: false when another handle holds it.
  virtual Result<bool> try_lock_exclusive() = 0;
  // A second handle on the same open file, sharing its lock.
  virtual Result<std::unique_ptr<File>> duplicate() = 0;
  // The file's identity; absent once no path names the file any more (removed, or renamed over).
  virtual Result<std::optional<FileIdentity>> identity() = 0;
  virtual Result<FileAccess> access() = 0;
  virtual Result<void> set_mode(std::uint32_t mode) = 0;
  // Gives the file this owner and group where the process may; false, and nothing changed, where
  // it may not.
  virtual Result<bool> set_owner(std::uint32_t owner, std::uint32_t group) = 0;
};

enum class OpenMode : std::uint8_t {
  kCreate,          // read and write; created when missing, never truncated
  kCreateTruncate,  // read and write; created when missing, cut to zero length otherwise
  // Read and write; created when missing, never truncated; a file it creates is for its owner
  // alone until set_mode says otherwise, so that nobody can open it before it has the rights of
  // the file whose place it takes.
  kCreatePrivate,
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) = 0;
  // Creates the directory and every missing ancestor; an existing directory is no error.
  virtual Result<void> create_directories(const std::string& path) = 0;
  // Makes the creation, renaming or removal of entries in `path`'s directory durable.
  virtual Result<void> sync_parent_directory(const std::string& path) = 0;
  // Replaces `to` when it exists, even while `to` is open and locked elsewhere.
  virtual Result<void> rename(const std::string& from, const std::string& to) = 0;
  // Fails when `to` exists; never replaces it.
  virtual Result<void> rename_no_replace(const std::string& from, const std::string& to) = 0;
  virtual Result<void> remove(const std::string& path) = 0;
  virtual Result<bool> exists(const std::string& path) = 0;
  // The identity of the file `path` leads to; absent when nothing is there.
  virtual Result<std::optional<FileIdentity>> identity(const std::string& path) = 0;
  // `path` with its last component followed while it is a symbolic link, to the path of the file
  // the links lead to (which need not exist); a path whose last component is no link comes back
  // as it is. A link target that is relative is taken from the link's directory.
  virtual Result<std::string> resolve_links(const std::string& path) = 0;
};

// The real file system of this machine (POSIX or Windows).
FileSystem& real_file_system();

// Reads exactly buf.size() bytes at `offset`; a file that ends first fails with Backend
// short_read_text().
Result<void> read_exact_at(File& file, std::uint64_t offset, std::span<char> buf);

// "unexpected end of file": the system text of a read that found fewer bytes than it needed.
std::string short_read_text();

// Whether `path` leads to `file` now: the same file, and one not removed or renamed over since.
Result<bool> path_names_file(FileSystem& fs, const std::string& path, File& file);

// The directory part of `path` ("" when it has none; on Windows either slash separates).
std::string parent_directory(std::string_view path);

// Fails with Backend "a file path cannot contain a NUL byte" when `path` holds one: the system
// takes paths ended by a NUL, so it would act on another file, the part before it.
Result<void> refuse_nul_in_path(std::string_view path);

}  // namespace vekdb::os
