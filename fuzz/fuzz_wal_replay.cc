// Fuzzes log replay over arbitrary bytes after a header region, and the payload decoder alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lsm/wal.h"
#include "os/fault_file_system.h"

using namespace vekdb::lsm;
namespace os = vekdb::os;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  os::FaultFileSystem fs;
  fs.set_contents("db", std::string(16, 'h') + bytes);
  auto file = fs.open("db", os::OpenMode::kCreate);
  if (!file) return 0;
  auto replay = wal_replay(**file, 16);
  if (!replay || replay->end < 16 || replay->end > 16 + size) __builtin_trap();
  (void)decode_wal_payload(bytes);
  return 0;
}
