// The POSIX implementation of the file seam: open/pread/pwrite/fstat/ftruncate/fdatasync, flock for
// the exclusive lock (it conflicts between two opens in one process, unlike fcntl record locks),
// mmap for views, rename and renameat2 for replacing and non-replacing renames.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "lsm/os/file_system.h"
#include "value/text_format.h"

namespace vekdb::lsm::os {

namespace {

// The text is the system's description of err, followed by " (os error N)", where N is err itself.
CoreError os_error(int err) {
  return CoreError::backend(
      value::fmt("{} (os error {})", std::generic_category().message(err), err));
}

// errno is read when this is called, so it must follow the failing call directly, before anything
// else can overwrite it.
std::unexpected<CoreError> last_error() {
  return value::fail(os_error(errno));
}

// A null address stands for an empty file, which has nothing to map; bytes() then returns an empty
// view.
class PosixMapping final : public Mapping {
 public:
  PosixMapping(void* addr, std::size_t size) : addr_(addr), size_(size) {}
  // The mapping holds its own reference to the file, so the view outlives the descriptor; only
  // this unmap ends it.
  ~PosixMapping() override {
    if (addr_ != nullptr) ::munmap(addr_, size_);
  }
  std::string_view bytes() const override {
    return addr_ == nullptr ? std::string_view()
                            : std::string_view(static_cast<char*>(addr_), size_);
  }

 private:
  void* addr_;
  std::size_t size_;
};

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) override {
    std::size_t done = 0;
    while (done < buf.size()) {
      // pread may return fewer bytes than asked, so the loop resumes at offset + done. For
      // example, asking 10 bytes with 6 left returns 6, then 0, and the result is 6.
      ssize_t n =
          ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        // An interrupted call is repeated rather than reported.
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
      // A partial write resumes at the first byte not yet written.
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

  Result<bool> try_lock_exclusive() override {
    // With LOCK_NB, a lock held elsewhere fails with EWOULDBLOCK, reported as false. The lock
    // belongs to the open file description, so a separate open conflicts with it.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return false;
      if (errno != EINTR) return last_error();
    }
    return true;
  }

  Result<std::unique_ptr<File>> duplicate() override {
    // The copy refers to the same open file description, which is why it shares the flock lock.
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return last_error();
    return std::make_unique<PosixFile>(fd);
  }

  Result<std::shared_ptr<const Mapping>> map_read_only() override {
    auto len = length();
    if (!len) return value::fail(len.error());
    // mmap rejects a zero length, so an empty file gets an empty view.
    if (*len == 0) return std::make_shared<PosixMapping>(nullptr, 0);
    // The length is read once, so bytes appended later lie outside the view.
    void* addr = ::mmap(nullptr, static_cast<std::size_t>(*len), PROT_READ, MAP_SHARED, fd_, 0);
    if (addr == MAP_FAILED) return last_error();
    return std::make_shared<PosixMapping>(addr, static_cast<std::size_t>(*len));
  }

 private:
  int fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override {
    int flags = O_RDWR | O_CREAT | O_CLOEXEC;
    if (mode == OpenMode::kCreateTruncate) flags |= O_TRUNC;
    int fd;
    do {
      // The 0644 mode applies only when the file is created, and the umask can clear bits of it.
      fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    return std::make_unique<PosixFile>(fd);
  }

  Result<void> create_directories(const std::string& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return value::fail(os_error(ec.value()));
    return {};
  }

  Result<void> sync_parent_directory(const std::string& path) override {
    const std::string dir = parent_directory(path);
    // A path with no directory part lives in the current directory, hence ".".
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    int rc = ::fsync(fd);
    // errno is saved before close can change it, so a failed fsync reports its own error.
    int err = errno;
    ::close(fd);
    if (rc != 0) return value::fail(os_error(err));
    return {};
  }

  Result<void> rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  Result<void> rename_no_replace(const std::string& from, const std::string& to) override {
#ifdef SYS_renameat2
    // Flag 1 is RENAME_NOREPLACE, under which the kernel refuses an existing target.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1U /*NOREPLACE*/) ==
        0) {
      return {};
    }
    // ENOSYS and EINVAL mean no renameat2 or no flag support, and fall through to link. Any other
    // error, EEXIST included, is returned.
    if (errno != ENOSYS && errno != EINVAL) return last_error();
#endif
    // File systems without renameat2 support: a hard link fails on an existing target too.
    if (::link(from.c_str(), to.c_str()) != 0) return last_error();
    // Once linked, both names lead to the file; removing the old one completes the move.
    if (::unlink(from.c_str()) != 0) return last_error();
    return {};
  }

  Result<void> remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  Result<bool> exists(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    // A missing entry, or a path component that is not a directory, means absent. Other failures,
    // such as denied access, are errors.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return last_error();
  }
};

}  // namespace

FileSystem& posix_file_system() {
  // A single stateless instance is built on the first call, with thread-safe initialization, and
  // is shared by every caller.
  static PosixFileSystem fs;
  return fs;
}

}  // namespace vekdb::lsm::os
