// The Windows implementation of the file seam, on the documented Win32 file API:
// - Paths arrive as UTF-8 and are converted to UTF-16 here, strictly: text that is not UTF-8
//   (an encoded surrogate half among it) or that holds a NUL is refused, never decoded with the
//   process's code page or cut short.
// - Every handle is opened sharing read, write and delete, so that another handle may read the
//   file, rename it or rename over it while this one is open, as the store's compaction and backup
//   do.
// - Reads and writes are positioned (ReadFile/WriteFile with the offset in an OVERLAPPED on a
//   synchronous handle); nothing relies on the handle's file pointer.
// - sync is FlushFileBuffers, which writes the data and the file's metadata (its length).
// - The exclusive lock is LockFileEx over the whole range of offsets, failing at once. Windows
//   byte-range locks are mandatory: while a handle holds it, reads and writes through other
//   handles of the file fail. The store reads and writes only through the handle that holds the
//   lock and its duplicates, which share it.
// - Identity is the volume serial number and the file index; rights are kept in access control
//   lists, inherited from the folder, which the seam does not carry (see access()).
// - Errors are "<description> (os error N)" with the system's own message text and error code.
#include "os/file_system.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "value/never_destroyed.h"
#include "value/text_format.h"
#include "value/utf8.h"

namespace vekdb::os {

namespace {

// ---- Text ----

std::string narrow(const wchar_t* w, int len) {
  if (len <= 0) return "";
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  return out;
}

CoreError os_error(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD len = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string description = text != nullptr ? narrow(text, static_cast<int>(len)) : "";
  if (text != nullptr) ::LocalFree(text);
  while (!description.empty() && std::strchr(" \t\r\n", description.back()) != nullptr) {
    description.pop_back();
  }
  if (description.empty()) description = "unknown error";
  return CoreError::backend(value::fmt("{} (os error {})", description, code));
}

std::unexpected<CoreError> last_error() {
  return value::fail(os_error(::GetLastError()));
}

// The UTF-16 form of a UTF-8 path. Windows takes paths as UTF-16 strings ended by a NUL, so a
// path that is not UTF-8 has no faithful form, and one holding a NUL would name another file.
Result<std::wstring> widen(std::string_view path) {
  if (auto r = refuse_nul_in_path(path); !r) return value::fail(std::move(r.error()));
  if (auto bad = value::validate_utf8(path)) {
    return value::fail(CoreError::backend("file path is not UTF-8: " + bad->message()));
  }
  std::wstring out;
  out.reserve(path.size());
  for (std::size_t pos = 0; pos < path.size();) {
    const char32_t c = value::decode_utf8_at(path, pos);
    if (c < 0x10000) {
      out.push_back(static_cast<wchar_t>(c));
    } else {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// ---- Handles ----

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// FileDispositionInfoEx and FileRenameInfoEx of FILE_INFO_BY_HANDLE_CLASS (Windows 10 1607 and
// later), which the toolchain's headers declare only for a later target version.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
// The largest piece one ReadFile or WriteFile call is given.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~UniqueHandle() {
    if (valid()) ::CloseHandle(h_);
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

Result<FileIdentity> identity_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return last_error();
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

class WindowsFile final : public File {
 public:
  // `volume`: the serial number of the volume the file lies on, taken when it was opened (no
  // rename moves a file to another volume; wine forgets it once an open file is renamed).
  WindowsFile(HANDLE h, std::uint64_t volume) : h_(h), volume_(volume) {}
  ~WindowsFile() override { ::CloseHandle(h_); }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) override {
    std::size_t done = 0;
    while (done < buf.size()) {
      OVERLAPPED ov = at_offset(offset + done);
      const auto piece = static_cast<DWORD>(std::min(buf.size() - done, kMaxPiece));
      DWORD got = 0;
      if (!::ReadFile(h_, buf.data() + done, piece, &got, &ov)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        return last_error();
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  Result<void> write_at(std::uint64_t offset, std::string_view data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      OVERLAPPED ov = at_offset(offset + done);
      const auto piece = static_cast<DWORD>(std::min(data.size() - done, kMaxPiece));
      DWORD put = 0;
      if (!::WriteFile(h_, data.data() + done, piece, &put, &ov)) return last_error();
      done += put;
    }
    return {};
  }

  Result<std::uint64_t> length() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h_, &size)) return last_error();
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  // Positioned as well: the end of file is set without moving the file pointer.
  Result<void> set_length(std::uint64_t length) override {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(h_, FileEndOfFileInfo, &info, sizeof info)) {
      return last_error();
    }
    return {};
  }

  Result<void> sync() override {
    if (!::FlushFileBuffers(h_)) return last_error();
    return {};
  }

  Result<bool> try_lock_exclusive() override {
    OVERLAPPED ov = at_offset(0);
    if (::LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                     &ov)) {
      return true;
    }
    const DWORD err = ::GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return false;
    return value::fail(os_error(err));
  }

  // A second handle on the same file object: it shares the lock, which goes with the last handle.
  Result<std::unique_ptr<File>> duplicate() override {
    HANDLE dup = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h_, ::GetCurrentProcess(), &dup, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
      return last_error();
    }
    return std::make_unique<WindowsFile>(dup, volume_);
  }

  // Volume serial number and file index. A file that no path names any more (deleted, or renamed
  // over, but still open) has no identity: it shows no links, or a pending delete.
  Result<std::optional<FileIdentity>> identity() override {
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(h_, FileStandardInfo, &standard, sizeof standard)) {
      return last_error();
    }
    if (standard.NumberOfLinks == 0 || standard.DeletePending) {
      return std::optional<FileIdentity>();
    }
    auto id = identity_of(h_);
    if (!id) return value::fail(std::move(id.error()));
    id->device = volume_;
    return std::optional<FileIdentity>(*id);
  }

  // Windows keeps rights in access control lists, which this seam does not carry: the mode
  // stands for the read-only attribute (0444 or 0666), and there is no owner or group number.
  Result<FileAccess> access() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h_, &info)) return last_error();
    const bool read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return FileAccess{read_only ? 0444u : 0666u, 0, 0};
  }

  Result<void> set_mode(std::uint32_t mode) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h_, &info)) return last_error();
    DWORD attributes = info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if ((mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    if (attributes == info.dwFileAttributes) return {};
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    if (!::SetFileInformationByHandle(h_, FileBasicInfo, &basic, sizeof basic)) {
      return last_error();
    }
    return {};
  }

  // Windows files have no owner number to give: ownership stays with the creator.
  Result<bool> set_owner(std::uint32_t, std::uint32_t) override { return false; }

 private:
  HANDLE h_;
  std::uint64_t volume_;
};

// The directory part of a UTF-16 path ("" when it has none); either slash separates.
std::wstring parent_of(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"/\\");
  if (slash == std::wstring::npos) return L"";
  return path.substr(0, slash);
}

Result<void> create_directory_chain(const std::wstring& dir) {
  if (dir.empty()) return {};
  if (::CreateDirectoryW(dir.c_str(), nullptr)) return {};
  DWORD err = ::GetLastError();
  if (err == ERROR_PATH_NOT_FOUND) {
    const std::wstring parent = parent_of(dir);
    if (!parent.empty() && parent != dir) {
      if (auto r = create_directory_chain(parent); !r) return r;
      if (::CreateDirectoryW(dir.c_str(), nullptr)) return {};
      err = ::GetLastError();
    }
  }
  // An existing directory (a drive's root among them) is what was asked for; an existing file
  // of that name is not.
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED) {
    const DWORD attributes = ::GetFileAttributesW(dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
  }
  return value::fail(os_error(err));
}

// What a replacement moves an open target aside to (see WindowsFileSystem::rename).
constexpr std::wstring_view kAsideSuffix = L".replaced";

// Renames over `to` with the POSIX semantics of Windows 10; the system's error code, or
// ERROR_SUCCESS. The rename is metadata of the file, made durable by flushing the file.
DWORD rename_with_posix_semantics(const std::wstring& from, const std::wstring& to) {
  UniqueHandle source(::CreateFileW(from.c_str(), DELETE | GENERIC_WRITE, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!source.valid()) return ::GetLastError();
  const std::size_t name_bytes = to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, to.data(), name_bytes);
  if (!::SetFileInformationByHandle(source.get(), kFileRenameInfoEx, info,
                                    static_cast<DWORD>(buffer.size())) ||
      !::FlushFileBuffers(source.get())) {
    return ::GetLastError();
  }
  return ERROR_SUCCESS;
}

// A database path that a replacement left without a file (a crash between its two moves) gets
// its old file back from the aside.
Result<void> restore_from_aside(const std::wstring& path) {
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
  const std::wstring aside = path + std::wstring(kAsideSuffix);
  if (::GetFileAttributesW(aside.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  if (!::MoveFileExW(aside.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) return last_error();
  return {};
}

class WindowsFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override {
    auto wide = widen(path);
    if (!wide) return value::fail(std::move(wide.error()));
    if (mode != OpenMode::kCreateTruncate) {
      if (auto r = restore_from_aside(*wide); !r) return value::fail(std::move(r.error()));
    }
    const DWORD disposition = mode == OpenMode::kCreateTruncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    HANDLE h = ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                             disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return value::fail(os_error(err));
    }
    return std::make_unique<WindowsFile>(h, info.dwVolumeSerialNumber);
  }

  Result<void> create_directories(const std::string& path) override {
    auto wide = widen(path);
    if (!wide) return value::fail(std::move(wide.error()));
    return create_directory_chain(*wide);
  }

  // Windows has no way to flush a directory. What takes its place: every rename here is made
  // write-through (it is durable when the call returns), and a new file's directory entry is
  // metadata of the file, which NTFS journals and FlushFileBuffers on the file commits with its
  // data.
  Result<void> sync_parent_directory(const std::string& path) override {
    auto wide = widen(path);
    if (!wide) return value::fail(std::move(wide.error()));
    return {};
  }

  // Replacing a file that is open elsewhere (the database, still read through the old handles)
  // is done in the first way the system allows:
  // 1. A rename with the POSIX semantics of Windows 10 (NTFS): the old file loses its name at
  //    once and lives on for its handles.
  // 2. MoveFileExW, write-through: enough when no one holds `to` open.
  // 3. Where neither can replace an open file (older systems, FAT volumes, wine): `to` is moved
  //    aside to "<to>.replaced" and `from` moved in, both write-through, and the aside is deleted
  //    (its name goes with its last handle). A crash between the two moves leaves no `to`: open
  //    puts the aside back, so the replacement either happened or did not.
  Result<void> rename(const std::string& from, const std::string& to) override {
    auto wide_from = widen(from);
    if (!wide_from) return value::fail(std::move(wide_from.error()));
    auto wide_to = widen(to);
    if (!wide_to) return value::fail(std::move(wide_to.error()));

    const DWORD posix = rename_with_posix_semantics(*wide_from, *wide_to);
    if (posix == ERROR_SUCCESS) return {};
    if (posix != ERROR_INVALID_PARAMETER && posix != ERROR_NOT_SUPPORTED &&
        posix != ERROR_INVALID_FUNCTION) {
      return value::fail(os_error(posix));
    }
    if (::MoveFileExW(wide_from->c_str(), wide_to->c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD refused = ::GetLastError();
    if (refused != ERROR_ACCESS_DENIED && refused != ERROR_SHARING_VIOLATION) {
      return value::fail(os_error(refused));
    }

    const std::wstring aside = *wide_to + std::wstring(kAsideSuffix);
    (void)::DeleteFileW(aside.c_str());  // left by an earlier replacement, if its handles are gone
    if (!::MoveFileExW(wide_to->c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
      return last_error();
    }
    if (!::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD err = ::GetLastError();
      (void)::MoveFileExW(aside.c_str(), wide_to->c_str(), MOVEFILE_WRITE_THROUGH);
      return value::fail(os_error(err));
    }
    (void)::DeleteFileW(aside.c_str());
    return {};
  }

  Result<void> rename_no_replace(const std::string& from, const std::string& to) override {
    auto wide_from = widen(from);
    if (!wide_from) return value::fail(std::move(wide_from.error()));
    auto wide_to = widen(to);
    if (!wide_to) return value::fail(std::move(wide_to.error()));
    if (!::MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_WRITE_THROUGH)) {
      return last_error();
    }
    return {};
  }

  // With the POSIX semantics of Windows 10 (NTFS) the name goes at once even while the file is
  // open elsewhere; otherwise it goes with the file's last handle.
  Result<void> remove(const std::string& path) override {
    auto wide = widen(path);
    if (!wide) return value::fail(std::move(wide.error()));
    UniqueHandle file(::CreateFileW(wide->c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    FILE_DISPOSITION_INFO_EX info{};
    info.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
    if (::SetFileInformationByHandle(file.get(), kFileDispositionInfoEx, &info, sizeof info)) {
      return {};
    }
    const DWORD err = ::GetLastError();
    if (err != ERROR_INVALID_PARAMETER && err != ERROR_NOT_SUPPORTED &&
        err != ERROR_INVALID_FUNCTION) {
      return value::fail(os_error(err));
    }
    FILE_DISPOSITION_INFO classic{};
    classic.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &classic, sizeof classic)) {
      return last_error();
    }
    return {};
  }

  Result<std::optional<FileIdentity>> identity(const std::string& path) override {
    auto wide = widen(path);
    if (!wide) return value::fail(std::move(wide.error()));
    UniqueHandle h(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
        return std::optional<FileIdentity>();
      }
      return value::fail(os_error(err));
    }
    auto id = identity_of(h.get());
    if (!id) return value::fail(std::move(id.error()));
    return std::optional<FileIdentity>(*id);
  }

  // A path whose last component is a symbolic link (a reparse point) becomes the final path of
  // the file it leads to, as the system resolves it; unlike on POSIX the target must exist. Any
  // other path comes back as it is.
  Result<std::string> resolve_links(const std::string& path) override {
    auto wide = widen(path);
    if (!wide) return value::fail(std::move(wide.error()));
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return path;
    }
    UniqueHandle h(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return last_error();
    std::wstring final_path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetFinalPathNameByHandleW(h.get(), final_path.data(),
                                                  static_cast<DWORD>(final_path.size()), 0);
      if (n == 0) return last_error();
      const bool fits = n < final_path.size();
      final_path.resize(n);
      if (fits) break;
    }
    // "\\?\C:\dir\db" for a local path: the drive form without the prefix.
    if (final_path.size() > 6 && final_path.compare(0, 4, L"\\\\?\\") == 0 &&
        final_path[5] == L':') {
      final_path.erase(0, 4);
    }
    return narrow(final_path.data(), static_cast<int>(final_path.size()));
  }

  Result<bool> exists(const std::string& path) override {
    auto wide = widen(path);
    if (!wide) return value::fail(std::move(wide.error()));
    if (::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
    return value::fail(os_error(err));
  }
};

// The process's file system: constant, so in place before any thread can call it; never destroyed,
// so a store that another thread closes as the process exits still reaches it.
constinit value::NeverDestroyed<WindowsFileSystem> file_system;

}  // namespace

FileSystem& real_file_system() {
  return file_system.get();
}

}  // namespace vekdb::os
