// A store of either kind for the benchmarks of the core layers: in memory, or on disk in a
// temporary folder that is removed with it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "kv/mem_store.h"
#include "lsm/lsm_store.h"
#include "value/core_error.h"

namespace vekdb::bench {

struct BenchStore {
  std::filesystem::path dir;
  std::shared_ptr<lsm::LsmStore> lsm;  // set on disk only
  std::shared_ptr<kv::KvStore> kv;

  // `folder_prefix` names the temporary folder, so that a run left behind says whose it was.
  BenchStore(bool on_disk, const char* folder_prefix) {
    if (!on_disk) {
      kv = kv::new_mem_store();
      return;
    }
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(folder_prefix) + "-XXXXXX"))
            .string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    auto opened = lsm::open_lsm_store((dir / "db").string(), lsm::LsmOptions{});
    if (!opened) throw std::runtime_error(value::fmt_core_error(opened.error()));
    lsm = std::move(*opened);
    kv = lsm;
  }
  ~BenchStore() {
    kv.reset();
    lsm.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  BenchStore(const BenchStore&) = delete;
  BenchStore& operator=(const BenchStore&) = delete;
};

}  // namespace vekdb::bench
