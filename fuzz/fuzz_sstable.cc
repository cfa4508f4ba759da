// Fuzzes opening a segment from arbitrary bytes, then point lookups, a full iteration, a bounded
// iteration and verification; and the LZ4 block decoder on the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lsm/lz4_block.h"
#include "lsm/sstable.h"
#include "os/fault_file_system.h"

using namespace vekdb::lsm;
namespace os = vekdb::os;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string out;
  (void)lz4_decompress_block(bytes, 1 << 16, out);

  os::FaultFileSystem fs;
  fs.set_contents("db", std::string(8, 'h') + bytes);
  auto file = fs.open("db", os::OpenMode::kCreate);
  if (!file) return 0;
  auto sst = sstable_open(std::shared_ptr<os::File>(std::move(*file)), 1, 8, size);
  if (!sst) return 0;
  const Sstable& s = **sst;
  for (const BlockInfo& b : s.blocks) {
    (void)sstable_get(s, b.first_key);
    (void)sstable_get(s, b.first_key + "\x01");
  }
  (void)sstable_get(s, s.min_key);
  (void)sstable_get(s, s.max_key);
  SstableItem item;
  SstableIter all = sstable_iter_new(*sst, KeyBound::unbounded(), KeyBound::unbounded());
  while (true) {
    auto r = all.next(item);
    if (!r || !*r) break;
    (void)sstable_get(s, item.key);
  }
  SstableIter some =
      sstable_iter_new(*sst, KeyBound::excluded(s.min_key), KeyBound::included(s.max_key));
  (void)some.advance(1000);
  (void)sstable_verify(s);
  return 0;
}
