// Fuzzes opening a whole database file: header, manifest, log replay and segments together, then
// reads, the integrity check, the statistics, a commit and a compaction. A commit that succeeded
// must be found again after a reopen.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kv/kv_store.h"
#include "lsm/lsm_compaction.h"
#include "lsm/lsm_integrity.h"
#include "lsm/lsm_store.h"
#include "os/fault_file_system.h"

using namespace vekdb::lsm;
namespace os = vekdb::os;
using vekdb::kv::Bound;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  os::FaultFileSystem fs;
  fs.set_contents("db", std::string(reinterpret_cast<const char*>(data), size));
  LsmOptions options;
  options.memtable_flush_bytes = 64;  // the commit below flushes
  options.compaction_trigger_files = 4;
  options.block_size_bytes = 64;
  auto store = open_lsm_store(fs, "db", options);
  if (!store) return 0;
  {
    auto snap = *(*store)->kv_begin_read();
    for (const char* space : {"a", "t"}) {
      (void)snap->kv_scan(space, Bound::unbounded(), Bound::unbounded());
      (void)snap->kv_get(space, "k");
    }
  }
  (void)lsm_verify_integrity(**store);
  (void)lsm_storage_stats(**store);
  const std::string value(100, 'v');
  auto txn = *(*store)->kv_begin_write();
  (void)txn->kv_put("t", "k", value);
  const bool committed = txn->kv_commit().has_value();
  txn.reset();
  (void)lsm_compact(**store);
  store->reset();
  if (!committed) return 0;
  auto again = open_lsm_store(fs, "db", options);
  if (!again) __builtin_trap();
  auto got = (*(*again)->kv_begin_read())->kv_get("t", "k");
  if (!got || *got != value) __builtin_trap();
  return 0;
}
