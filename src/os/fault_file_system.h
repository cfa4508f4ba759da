// FaultFileSystem: an in-memory file system for crash and failure tests of the on-disk store.
//
// Every file keeps two contents: what has been written, and what has been made durable by sync.
// A test can make the Nth read, write, sync or length change from now fail (optionally letting a
// write store only its first bytes first; a length change that fails leaves the length as it was),
// or "crash" at such a point: from then on every operation of every handle fails until restart(),
// which throws away every byte that was not synced, drops all locks and lets the test open the
// files again as a fresh process would. Directory changes (create, rename, remove) are durable at
// once; only file contents wait for sync. There are no links; files keep an access (mode 0644,
// owner 0, or 0600 when created private) that any process may change.
//
// Thread-safe: one mutex guards the whole file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "os/file_system.h"

namespace vekdb::os {

class FaultFileSystem final : public FileSystem {
 public:
  enum class Op : std::uint8_t { kWrite, kSync, kRead, kSetLength };
  enum class Action : std::uint8_t {
    kFail,   // the operation fails; everything else carries on
    kCrash,  // the operation fails and so does everything after it, until restart()
  };

  FaultFileSystem();
  ~FaultFileSystem() override;

  // Arms one fault: the `nth` operation of kind `op` from now (1 = the next one). For a write,
  // `keep_bytes` of its data reach the file before it fails (a torn write).
  void inject(Op op, std::uint64_t nth, Action action, std::size_t keep_bytes = 0);
  void clear_faults();
  // Runs `hook` at every lock attempt from now on (until on_lock({})), before the lock is looked
  // at: what another process does between an open and its lock. Locks that the hook takes itself
  // do not run it.
  void on_lock(std::function<void()> hook);
  // Crashes now, as if the process died between two operations.
  void crash();
  // What of the bytes written but never synced survives a crash: none of them, or (as when the
  // system had written its cache back just before the power went) all of them.
  enum class Unsynced : std::uint8_t { kLost, kKept };
  // The restart after a crash: unsynced bytes are lost (or kept), every lock is gone, handles from
  // before stay dead, new opens work again.
  void restart(Unsynced unsynced = Unsynced::kLost);
  bool crashed() const;

  // Direct access to file contents, bypassing faults: what has been written / what is durable.
  std::optional<std::string> contents(const std::string& path) const;
  std::optional<std::string> durable_contents(const std::string& path) const;
  // Replaces a file's contents (written and durable alike), creating it when missing.
  void set_contents(const std::string& path, std::string bytes);
  std::optional<FileAccess> access_of(const std::string& path) const;

  std::uint64_t reads() const;
  std::uint64_t writes() const;
  std::uint64_t syncs() const;

  Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override;
  Result<void> create_directories(const std::string& path) override;
  Result<void> sync_parent_directory(const std::string& path) override;
  Result<void> rename(const std::string& from, const std::string& to) override;
  Result<void> rename_no_replace(const std::string& from, const std::string& to) override;
  Result<void> remove(const std::string& path) override;
  Result<bool> exists(const std::string& path) override;
  Result<std::optional<FileIdentity>> identity(const std::string& path) override;
  Result<std::string> resolve_links(const std::string& path) override;

  struct State;  // shared with the open handles

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vekdb::os
