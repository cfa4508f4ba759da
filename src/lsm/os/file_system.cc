/*
 * Helpers built only on the File and FileSystem interfaces: an exact-length read, a check that a
 * path still names an open file, and splitting off a path's directory.
 */
#include "lsm/os/file_system.h"

namespace vekdb::lsm::os {

std::string short_read_text() {
  return "unexpected end of file";
}

Result<void> read_exact_at(File& file, std::uint64_t offset, std::span<char> buf) {
  auto n = file.read_at(offset, buf);
  if (!n) return value::fail(n.error());
  // read_at returns a short count only at end of file, so fewer bytes means the range runs past
  // the end.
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

std::string parent_directory(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  // For example, "a/b/c" gives "a/b", "/x" gives "/" and "x" gives "".
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace vekdb::lsm::os
