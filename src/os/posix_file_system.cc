// The POSIX implementation of the file seam: open/pread/pwrite/fstat/ftruncate/fdatasync (and
// pwritev2 with RWF_DSYNC for a synced write where the system has it, fallocate for setting space
// aside), flock for the exclusive lock (it conflicts between two opens in one process, unlike
// fcntl record locks), device and inode numbers for identity, fchmod/fchown, readlink, rename and
// renameat2 for replacing and non-replacing renames.
//
// A handle belongs to the process that opened it. fork() would give the child a copy of every
// descriptor, and with it a share in the lock of each open database: the lock would then last as
// long as any child lived, whether or not it ever touched the database. So every handle of the
// process is on one list, and the child handler of a fork closes the child's copies of their
// descriptors and marks the handles closed; the handle's later release in the child then closes
// nothing, since the number may name a file of the child's own by then. A descriptor is made and
// put on the list, and taken off it and closed, under the list's lock, which the fork's handlers
// hold across it: no descriptor of a handle reaches a child unlisted.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "os/file_system.h"
#include "os/fork_list.h"
#include "value/never_destroyed.h"
#include "value/text_format.h"

namespace vekdb::os {

namespace {

CoreError os_error(int err) {
  return CoreError::backend(
      value::fmt("{} (os error {})", std::generic_category().message(err), err));
}

std::unexpected<CoreError> last_error() {
  return value::fail(os_error(errno));
}

Result<void> refuse_nul_in_paths(std::string_view from, std::string_view to) {
  if (auto r = refuse_nul_in_path(from); !r) return r;
  return refuse_nul_in_path(to);
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

class PosixFile;

// Every handle of the process, for the handlers of a fork.
constinit ForkList<PosixFile> open_handles;

class PosixFile final : public File, public ForkList<PosixFile>::Link {
 public:
  // Makes a handle of the descriptor `make_fd()` returns (negative with errno set when it fails),
  // under the list's lock.
  template <class MakeFd>
  static Result<std::unique_ptr<File>> make(MakeFd make_fd) {
    std::lock_guard lock(open_handles.mutex);
    const int fd = make_fd();
    if (fd < 0) return last_error();
    auto* file = new (std::nothrow) PosixFile(fd);
    if (file == nullptr) {
      ::close(fd);
      throw std::bad_alloc();
    }
    open_handles.add(*file);
    return std::unique_ptr<File>(file);
  }

  ~PosixFile() override {
    std::lock_guard lock(open_handles.mutex);
    open_handles.remove(*this);
    if (fd_ >= 0) ::close(fd_);
  }

  // The handlers of a fork.
  static void before_fork() { open_handles.mutex.lock(); }
  static void after_fork_in_parent() { open_handles.mutex.unlock(); }
  static void after_fork_in_child() {
    open_handles.for_each([](PosixFile& f) {
      if (f.fd_ >= 0) ::close(std::exchange(f.fd_, -1));
    });
    open_handles.mutex.unlock();
  }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) override {
    std::size_t done = 0;
    while (done < buf.size()) {
      ssize_t n =
          ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  Result<void> write_at(std::uint64_t offset, std::string_view data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n =
          ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Result<std::uint64_t> length() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return last_error();
    return static_cast<std::uint64_t>(st.st_size);
  }

  Result<void> set_length(std::uint64_t length) override {
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      if (errno != EINTR) return last_error();
    }
    return {};
  }

  // fdatasync: the data and what is needed to read it back (the length among it), without the
  // timestamps a full fsync would also write.
  Result<void> sync() override {
    while (::fdatasync(fd_) != 0) {
      if (errno != EINTR) return last_error();
    }
    return {};
  }

#ifdef RWF_DSYNC
  // pwritev2 with RWF_DSYNC: the write and fdatasync's work on its range in one call. A system
  // that does not know the flag gets the two calls.
  Result<void> write_at_durable(std::uint64_t offset, std::string_view data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      iovec part{const_cast<char*>(data.data() + done), data.size() - done};
      ssize_t n = ::pwritev2(fd_, &part, 1, static_cast<off_t>(offset + done), RWF_DSYNC);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS) break;
        return last_error();
      }
      done += static_cast<std::size_t>(n);
    }
    if (done == data.size() && !data.empty()) return {};
    return File::write_at_durable(offset + done, data.substr(done));
  }
#endif

#ifdef __linux__
  void start_writeback(std::uint64_t offset, std::uint64_t length) override {
    (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
  }

  // Space set aside with FALLOC_FL_KEEP_SIZE is allocated but marked unwritten: it reads as
  // nothing (it lies past the end) until a write covers it, and the system records that change
  // with the length in the sync that makes the write durable.
  void reserve(std::uint64_t offset, std::uint64_t length) override {
    while (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                       static_cast<off_t>(length)) != 0) {
      if (errno != EINTR) return;
    }
  }

  // A cut to the length the file has frees what lies past it (ext4 and XFS do) and changes no
  // byte.
  void release_reserved() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return;
    while (::ftruncate(fd_, st.st_size) != 0) {
      if (errno != EINTR) return;
    }
  }
#endif

  Result<bool> try_lock_exclusive() override {
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return false;
      if (errno != EINTR) return last_error();
    }
    return true;
  }

  Result<std::unique_ptr<File>> duplicate() override {
    return make([this] { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); });
  }

  Result<std::optional<FileIdentity>> identity() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return last_error();
    if (st.st_nlink == 0) return std::optional<FileIdentity>();
    return std::optional<FileIdentity>(identity_of(st));
  }

  Result<FileAccess> access() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return last_error();
    return FileAccess{static_cast<std::uint32_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
  }

  Result<void> set_mode(std::uint32_t mode) override {
    while (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) {
      if (errno != EINTR) return last_error();
    }
    return {};
  }

  Result<bool> set_owner(std::uint32_t owner, std::uint32_t group) override {
    while (::fchown(fd_, owner, group) != 0) {
      if (errno == EPERM) return false;
      if (errno != EINTR) return last_error();
    }
    return true;
  }

 private:
  explicit PosixFile(int fd) : fd_(fd) {}

  int fd_;  // -1 once closed in the child of a fork
};

// Registered as the library loads, before any thread can fork: registered at the first open
// instead, a fork while a thread was registering them would leave the child the registration half
// done, to wait for at its own first open.
[[maybe_unused]] const int file_fork_handlers = ::pthread_atfork(
    &PosixFile::before_fork, &PosixFile::after_fork_in_parent, &PosixFile::after_fork_in_child);

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override {
    if (auto r = refuse_nul_in_path(path); !r) return value::fail(std::move(r.error()));
    int flags = O_RDWR | O_CREAT | O_CLOEXEC;
    if (mode == OpenMode::kCreateTruncate) flags |= O_TRUNC;
    const mode_t create_mode = mode == OpenMode::kCreatePrivate ? 0600 : 0644;
    return PosixFile::make([&] {
      int fd;
      do {
        fd = ::open(path.c_str(), flags, create_mode);
      } while (fd < 0 && errno == EINTR);
      return fd;
    });
  }

  Result<void> create_directories(const std::string& path) override {
    if (auto r = refuse_nul_in_path(path); !r) return r;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return value::fail(os_error(ec.value()));
    return {};
  }

  Result<void> sync_parent_directory(const std::string& path) override {
    if (auto r = refuse_nul_in_path(path); !r) return r;
    const std::string dir = parent_directory(path);
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return value::fail(os_error(err));
    return {};
  }

  Result<void> rename(const std::string& from, const std::string& to) override {
    if (auto r = refuse_nul_in_paths(from, to); !r) return r;
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  Result<void> rename_no_replace(const std::string& from, const std::string& to) override {
    if (auto r = refuse_nul_in_paths(from, to); !r) return r;
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1U /*NOREPLACE*/) ==
        0) {
      return {};
    }
    if (errno != ENOSYS && errno != EINVAL) return last_error();
#endif
    // File systems without renameat2 support: a hard link fails on an existing target too.
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    if (::unlink(from.c_str()) != 0) return last_error();
    return {};
  }

  Result<void> remove(const std::string& path) override {
    if (auto r = refuse_nul_in_path(path); !r) return r;
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  Result<bool> exists(const std::string& path) override {
    if (auto r = refuse_nul_in_path(path); !r) return value::fail(std::move(r.error()));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return last_error();
  }

  Result<std::optional<FileIdentity>> identity(const std::string& path) override {
    if (auto r = refuse_nul_in_path(path); !r) return value::fail(std::move(r.error()));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return std::optional<FileIdentity>(identity_of(st));
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileIdentity>();
    return last_error();
  }

  Result<std::string> resolve_links(const std::string& path) override {
    if (auto r = refuse_nul_in_path(path); !r) return value::fail(std::move(r.error()));
    // As many links as the system itself follows before it reports a loop.
    constexpr int kMaxLinks = 40;
    std::string current = path;
    std::vector<char> target(PATH_MAX + 1);
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
      ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) {
        // Not a link (or nothing there yet): this is the file's path.
        if (errno == EINVAL || errno == ENOENT || errno == ENOTDIR) return current;
        return last_error();
      }
      if (static_cast<std::size_t>(n) >= target.size()) return value::fail(os_error(ENAMETOOLONG));
      std::string next(target.data(), static_cast<std::size_t>(n));
      if (next.empty() || next.front() != '/') {
        const std::string dir = parent_directory(current);
        if (!dir.empty()) next = (dir == "/" ? dir : dir + "/") + next;
      }
      current = std::move(next);
    }
    return value::fail(os_error(ELOOP));
  }
};

// The process's file system: constant, so in place before any thread can call it (or fork); never
// destroyed, so a store that another thread closes as the process exits still reaches it.
constinit value::NeverDestroyed<PosixFileSystem> file_system;

}  // namespace

FileSystem& real_file_system() {
  return file_system.get();
}

}  // namespace vekdb::os
