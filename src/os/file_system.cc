#include "os/file_system.h"

namespace vekdb::os {

std::string short_read_text() {
  return "unexpected end of file";
}

Result<void> read_exact_at(File& file, std::uint64_t offset, std::span<char> buf) {
  auto n = file.read_at(offset, buf);
  if (!n) return value::fail(n.error());
  if (*n < buf.size()) return value::fail(CoreError::backend(short_read_text()));
  return {};
}

Result<bool> path_names_file(FileSystem& fs, const std::string& path, File& file) {
  auto held = file.identity();
  if (!held) return value::fail(held.error());
  if (!*held) return false;  // no name leads to it any more
  auto named = fs.identity(path);
  if (!named) return value::fail(named.error());
  return *named == *held;
}

Result<void> refuse_nul_in_path(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  return value::fail(CoreError::backend("a file path cannot contain a NUL byte"));
}

std::string parent_directory(std::string_view path) {
#ifdef _WIN32
  // Either slash separates, and "C:\db" lies in the drive's root "C:\", not in "C:" (which is
  // the drive's current directory).
  const std::size_t slash = path.find_last_of("/\\");
  const bool root = slash == 0 || (slash == 2 && path[1] == ':');
#else
  const std::size_t slash = path.find_last_of('/');
  const bool root = slash == 0;
#endif
  if (slash == std::string_view::npos) return "";
  if (root) return std::string(path.substr(0, slash + 1));
  return std::string(path.substr(0, slash));
}

}  // namespace vekdb::os
