// VekDbEngine: constructors, lifecycle and the query languages.
#include "engine/engine.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "engine/conversions.h"
#include "engine/transaction.h"
#include "lang/graph/graph_execute.h"
#include "lang/sql/sql_parser.h"
#include "lang/sql/sql_runner.h"
#include "lsm/lsm_compaction.h"
#include "lsm/lsm_integrity.h"
#include "relational/catalog.h"
#include "value/text_format.h"

namespace vekdb::engine {

namespace {

constexpr std::string_view kBackupInMemory =
    "backup needs an on-disk database; this one is in memory";
constexpr std::string_view kNulInPath = "a file path cannot contain a NUL byte";
constexpr std::string_view kOpenedByAnotherProcess =
    "database was opened by another process; open it again in this process";

constexpr std::uint64_t kDefaultMemtableFlushBytes = 16 * 1024 * 1024;
constexpr std::size_t kDefaultCompactionTrigger = 16;
constexpr std::size_t kDefaultBlockSize = 4096;
// The floors of open_with_options: a trigger below 2 would compact after every flush, and
// smaller blocks would hold little beyond their own framing.
constexpr std::size_t kMinCompactionTrigger = 2;
constexpr std::size_t kMinBlockSize = 64;

template <class Store>
constexpr bool kOnDisk = std::is_same_v<Store, lsm::LsmStore>;

// The operating system takes a path as a NUL-terminated string, so it would act on the part before
// a NUL byte: another file than the one named, and the store's own derived names (the temporary
// file of a compaction, removed at open) would cut down to the database file itself.
std::optional<FfiVekError> refuse_nul_in_path(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return std::nullopt;
  return FfiVekError::invalid_argument(std::string(kNulInPath));
}

FfiResult<Ref<VekDbEngine>> open_on_disk(const std::string& path, const lsm::LsmOptions& options) {
  if (auto refused = refuse_nul_in_path(path)) return ffi_fail(std::move(*refused));
  auto store = lsm::open_lsm_store(path, options);
  if (!store) return ffi_fail(ffi_error_from_core(std::move(store.error())));
  return make_ref<VekDbEngine>(VekDbEngine::EngineStore(std::move(*store)));
}

// Every entry of the key space, walked from its first key to its last; one never written has 0.
value::Result<std::uint64_t> count_keyspace_entries(const kv::KvRead& view,
                                                    std::string_view keyspace) {
  auto it = view.kv_iter(keyspace, kv::Bound::unbounded(), kv::Bound::unbounded());
  if (!it) return value::fail(std::move(it.error()));
  constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  auto shortfall = (*it)->skip(kAll);
  if (!shortfall) return value::fail(std::move(shortfall.error()));
  return kAll - *shortfall;
}

// The interface keeps these counts in 32 bits; a count beyond that shows as the largest value
// rather than wrapping round to a small one.
std::uint32_t narrow_count(std::uint64_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

FfiStorageStats storage_stats_to_ffi(const lsm::LsmStats& s) {
  return FfiStorageStats{.file_bytes = s.file_bytes,
                         .sstable_count = narrow_count(s.sstable_count),
                         .legacy_sstable_count = narrow_count(s.legacy_sstable_count),
                         .sstable_bytes = s.sstable_bytes,
                         .sstable_entries = s.sstable_entries,
                         .memtable_entries = s.memtable_entries,
                         .memtable_bytes = s.memtable_bytes,
                         .wal_bytes = s.wal_bytes,
                         .reclaimable_bytes = s.reclaimable_bytes};
}

}  // namespace

FfiVekError database_closed() {
  return FfiVekError::of(FfiVekError::Kind::DatabaseClosed);
}

FfiVekError transaction_in_progress() {
  return FfiVekError::of(FfiVekError::Kind::TransactionInProgress);
}

FfiVekError opened_by_another_process() {
  return ffi_error_from_core(value::CoreError::backend(std::string(kOpenedByAnotherProcess)));
}

// ---- Constructors ----

FfiResult<Ref<VekDbEngine>> VekDbEngine::in_memory() {
  return make_ref<VekDbEngine>(EngineStore(kv::new_mem_store()));
}

FfiResult<Ref<VekDbEngine>> VekDbEngine::open(std::string path) {
  lsm::LsmOptions options;
  options.memtable_flush_bytes = kDefaultMemtableFlushBytes;
  options.compaction_trigger_files = kDefaultCompactionTrigger;
  options.block_size_bytes = kDefaultBlockSize;
  options.compression = true;
  return open_on_disk(path, options);
}

FfiResult<Ref<VekDbEngine>> VekDbEngine::open_with_options(std::string path,
                                                           FfiLsmOptions options) {
  return open_on_disk(path, lsm_options_from_ffi(options));
}

lsm::LsmOptions lsm_options_from_ffi(const FfiLsmOptions& options) {
  lsm::LsmOptions out;
  out.memtable_flush_bytes = options.memtable_flush_bytes;
  out.compaction_trigger_files =
      std::max<std::size_t>(options.compaction_trigger_files, kMinCompactionTrigger);
  out.block_size_bytes = options.block_size_bytes
                             ? std::max<std::size_t>(*options.block_size_bytes, kMinBlockSize)
                             : kDefaultBlockSize;
  out.compression = options.compression.value_or(true);
  return out;
}

// ---- Lifecycle ----

VekDbEngine::~VekDbEngine() {
  if (!in_forked_child()) return;
  // Destroying the store would join threads the child does not have and give back file space the
  // parent set aside. The child's copy of the file's handle was closed at the fork, and its number
  // may be a file of the child's own by now: nothing of the store may run here.
  if (auto* on_disk = std::get_if<std::shared_ptr<lsm::LsmStore>>(&store_)) {
    os::leave_untouched(std::move(*on_disk));
  }
}

FfiResult<void> VekDbEngine::close() {
  // Closing is the parent's to do: the child could not give the file or its lock back.
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  if (transaction_open_->load()) return ffi_fail(transaction_in_progress());
  at_checkpoint(Checkpoint::kFlagChecked);
  std::unique_lock lock(lock_);
  // When this was the last reference the store goes now, and with it the file and its lock.
  // Nothing is flushed: the log already holds every commit.
  EngineStore released = std::exchange(store_, Closed{});
  kept_worker_->close();  // no transaction can begin any more
  return {};
}

bool VekDbEngine::is_closed() {
  // A close that has started cannot fail any more: the handle counts as closed from then on.
  std::shared_lock lock(lock_, std::try_to_lock);
  return !lock.owns_lock() || std::holds_alternative<Closed>(store_);
}

FfiResult<void> VekDbEngine::compact() {
  return with_store(MethodAccess::kWrite, []<class Store>(Store& store) -> FfiResult<void> {
    if constexpr (kOnDisk<Store>) {
      return ffi_result_from_core(lsm::lsm_compact(store));
    } else {
      return {};  // a memory store holds no dead space to give back
    }
  });
}

FfiResult<void> VekDbEngine::backup(std::string dest) {
  return with_store(MethodAccess::kRead, [&dest]<class Store>(Store& store) -> FfiResult<void> {
    if constexpr (kOnDisk<Store>) {
      if (auto refused = refuse_nul_in_path(dest)) return ffi_fail(std::move(*refused));
      return ffi_result_from_core(lsm::lsm_backup(store, dest));
    } else {
      return ffi_fail(FfiVekError::invalid_argument(std::string(kBackupInMemory)));
    }
  });
}

FfiResult<FfiDbStats> VekDbEngine::stats() {
  return with_store(MethodAccess::kRead, []<class Store>(Store& store) -> FfiResult<FfiDbStats> {
    FfiDbStats stats;
    // Every count from one snapshot, so they agree with each other.
    auto counted = read_dispatch(store, [&stats](const kv::KvRead& view) -> value::Result<void> {
      auto nodes = count_keyspace_entries(view, "nodes");
      if (!nodes) return value::fail(std::move(nodes.error()));
      auto edges = count_keyspace_entries(view, "edges");
      if (!edges) return value::fail(std::move(edges.error()));
      stats.nodes = *nodes;
      stats.edges = *edges;
      auto tables = relational::list_tables(view);
      if (!tables) return value::fail(std::move(tables.error()));
      for (const relational::TableHandle& table : *tables) {
        auto rows = count_keyspace_entries(view, table.keyspace);
        if (!rows) return value::fail(std::move(rows.error()));
        stats.tables.push_back(FfiTableCount{.table = table.def->name, .rows = *rows});
      }
      return {};
    });
    if (!counted) return ffi_fail(ffi_error_from_core(std::move(counted.error())));
    if constexpr (kOnDisk<Store>) {
      // Taken after the snapshot is gone: the file figures may include later commits.
      auto storage = lsm::lsm_storage_stats(store);
      if (!storage) return ffi_fail(ffi_error_from_core(std::move(storage.error())));
      stats.storage = storage_stats_to_ffi(*storage);
    }
    return stats;
  });
}

FfiResult<FfiIntegrityReport> VekDbEngine::verify_integrity() {
  return with_store(
      MethodAccess::kRead, []<class Store>(Store& store) -> FfiResult<FfiIntegrityReport> {
        if constexpr (kOnDisk<Store>) {
          auto report = lsm::lsm_verify_integrity(store);
          if (!report) return ffi_fail(ffi_error_from_core(std::move(report.error())));
          return FfiIntegrityReport{.sstables_checked = narrow_count(report->sstables_checked),
                                    .blocks_verified = report->blocks_verified,
                                    .legacy_blocks_unchecked = report->legacy_blocks_unchecked,
                                    .entries = report->entries,
                                    .wal_records = report->wal_records};
        } else {
          return FfiIntegrityReport{};  // nothing stored, nothing to check
        }
      });
}

FfiResult<Ref<VekDbTransaction>> VekDbEngine::begin_transaction() {
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  bool expected = false;
  if (!transaction_open_->compare_exchange_strong(expected, true)) {
    return ffi_fail(transaction_in_progress());
  }
  // Declared before the lock so that, on a failure, the lock is released before the flag clears.
  struct ClearFlagUnlessHandedOver {
    std::atomic<bool>& flag;
    bool handed_over = false;
    ~ClearFlagUnlessHandedOver() {
      if (!handed_over) flag.store(false);
    }
  } flag_guard{*transaction_open_};
  at_checkpoint(Checkpoint::kFlagChecked);
  std::shared_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock() || std::holds_alternative<Closed>(store_)) {
    return ffi_fail(database_closed());
  }
  at_checkpoint(Checkpoint::kAdmitted);
  // The worker takes a reference of its own to the store and begins its write transaction with
  // the gate still held, so that a close that has already passed its flag check waits until then
  // (and then closes the engine under the transaction, which keeps the store alive until it ends).
  std::shared_ptr<kv::KvStore> store;
  if (auto* on_disk = std::get_if<std::shared_ptr<lsm::LsmStore>>(&store_)) {
    store = *on_disk;
  } else {
    store = std::get<std::shared_ptr<kv::MemStore>>(store_);
  }
  auto worker = start_transaction_worker(*kept_worker_, std::move(store));
  if (!worker) return ffi_fail(std::move(worker.error()));
  Ref<VekDbTransaction> transaction =
      make_ref<VekDbTransaction>(transaction_open_, kept_worker_, std::move(*worker));
  flag_guard.handed_over = true;
  return transaction;
}

// ---- Query languages ----

FfiResult<void> VekDbEngine::sql(std::string query, std::vector<FfiPropValue> positional,
                                 std::optional<FfiPropMap> named, ResultSink<FfiQueryResult>& out) {
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  const lang::QueryParams params = query_params_from_ffi(std::move(positional), std::move(named));
  // The parse comes before every check of the handle but the process one: a statement that does
  // not parse fails the same way on a closed engine and beside an open transaction. The statement
  // parsed here is the one that runs.
  auto statement = lang::sql::parse_sql_statement(query);
  if (!statement) return ffi_fail(ffi_error_from_core(std::move(statement.error())));
  FfiResult<lang::QueryResult> result =
      lang::sql::is_select_statement(*statement)
          ? read([&](const kv::KvRead& snapshot) {
              return lang::sql::execute_sql_statement(snapshot, *statement, params);
            })
          : write([&](kv::KvWrite& txn) {
              return lang::sql::execute_sql_statement(txn, *statement, params);
            });
  if (!result) return ffi_fail(std::move(result.error()));
  out.result(*result);
  return {};
}

FfiResult<FfiQueryResult> VekDbEngine::graph_query(std::string query,
                                                   std::vector<FfiPropValue> positional,
                                                   std::optional<FfiPropMap> named) {
  lang::QueryParams params = query_params_from_ffi(std::move(positional), std::move(named));
  // A graph query only reads: it never looks at the transaction flag, and its text is parsed
  // inside the run, so a malformed query on a closed engine meets the closed check first.
  FfiResult<lang::QueryResult> result = read([&](const kv::KvRead& snapshot) {
    return lang::graph::run_graph_query(snapshot, query, std::move(params));
  });
  if (!result) return ffi_fail(std::move(result.error()));
  return query_result_to_ffi(std::move(*result));
}

}  // namespace vekdb::engine
