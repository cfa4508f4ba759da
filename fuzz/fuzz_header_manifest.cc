// Fuzzes reading a database file's header slots and the manifest the current slot names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lsm/file_header.h"
#include "lsm/manifest.h"
#include "os/fault_file_system.h"

using namespace vekdb::lsm;
namespace os = vekdb::os;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  os::FaultFileSystem fs;
  // The fuzz bytes become the whole contents of the in-memory file "db", so the header reader
  // treats them as a database file image.
  fs.set_contents("db", bytes);
  auto file = fs.open("db", os::OpenMode::kCreate);
  if (!file) return 0;
  auto header = read_database_header(**file);
  if (header && *header) {
    // The manifest is read only when header reading succeeded and yielded a header; the bytes it
    // locates are then decoded.
    auto manifest = read_manifest_bytes(**file, **header);
    if (manifest) (void)decode_manifest(*manifest);
  }
  (void)decode_manifest(bytes);
  return 0;
}
