// VekDbEngine: one open database, the object behind an engine handle of the exported interface.
//
// Its constructors and methods are one member per row of the interface's method table
// (ffi/method_table.h), with the lifted arguments by value (a value or query lifted into core form
// by rvalue reference) and FfiResult<T> as the result of a row that can fail; the exported
// functions (ffi/exports.cc) lift the arguments, call the member and lower what it returns, so a
// member that does not match its row does not compile there. A member reports a failure of the
// method as an FfiVekError and an internal failure by throwing (call status 2). The bodies live in
// engine.cc (lifecycle and query languages), engine_relational.cc, engine_graph.cc and
// engine_search.cc.
//
// State: the store slot (EngineStore: OnDisk, InMemory or Closed) under the engine lock, and
// transaction_open, a flag in an allocation of its own that an explicit transaction shares and
// clears when it ends. The store only ever changes to Closed, and Closed is final. The engine
// holds one reference to its store; an open explicit transaction holds another, so the store (and
// the database file with its lock) lives until both are gone. The engine also keeps the worker
// thread of its last explicit transaction for the next one (KeptTransactionWorker): idle, it holds
// no store; close stops it.
//
// Every method body follows one order of checks, each ending the call when it fails:
//   1. an on-disk engine in the child of a fork fails with Backend "database was opened by another
//      process; ..." (close and begin_transaction as well), before the call reads its arguments
//      or the store, so that every call there answers the same whatever it was asked;
//   2. the argument conversions that can fail (InvalidArgument, or a schema's own errors) and
//      sql's parse;
//   3. a writing method (and close, compact, a non-SELECT sql) fails with TransactionInProgress
//      while transaction_open is set, read without any lock;
//   4. the engine lock is taken shared (close: exclusive) and held until the store work is done;
//      once close has started the shared take is refused at once, and the call fails with
//      DatabaseClosed as it would on the closed store;
//   5. a Closed store fails the call with DatabaseClosed (close and is_closed act on it instead);
//   6. the work runs on the store of the variant.
// Step 2 is the body's own, and a body that has one runs step 1 before it; with_store, write and
// read run step 1 (again, for such a body) and steps 3 to 6. is_closed, which cannot fail, runs
// none of them. Arguments whose bytes cannot be read never reach the body: the interface refuses
// the call before it (call status 2).
//
// Across fork: the child has the engine's memory and only the thread that forked. An in-memory
// engine goes on there as the child's own copy of the data; the idle worker it kept is the
// parent's and is left untouched, and the child's first transaction starts a worker of its own.
// An on-disk engine is the parent's: its file, log and lock belong to the process that opened
// it, and its store's threads are not in the child. There every call fails at step 1, writing
// nothing and waiting for nothing, and the last release lets go of the child's copy of the file
// handle and leaves everything else of the store untouched (os::leave_untouched): the parent goes
// on unaffected, and keeps the lock until it closes the file.
//
// Any number of threads may call methods on one handle at once. The engine lock serialises
// nothing but close: writes are serialised by the store's writer lock, taken by the write
// transaction's begin. The engine lock is always taken before any lock of the store.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <type_traits>
#include <variant>

#include "engine/dispatch.h"
#include "engine/engine_lock.h"
#include "engine/ffi_error.h"
#include "engine/lifted_args.h"
#include "engine/object.h"
#include "engine/records.h"
#include "engine/result_sinks.h"
#include "engine/transaction_worker.h"
#include "kv/mem_store.h"
#include "lsm/lsm_store.h"
#include "os/process_generation.h"

namespace vekdb::engine {

class VekDbTransaction;

// Whether a method body reads transaction_open before it takes the engine lock.
enum class MethodAccess : std::uint8_t { kRead, kWrite };

class VekDbEngine final : public Object {
 public:
  struct Closed {};
  // In tag order: OnDisk, InMemory, Closed.
  using EngineStore =
      std::variant<std::shared_ptr<lsm::LsmStore>, std::shared_ptr<kv::MemStore>, Closed>;

  explicit VekDbEngine(EngineStore store) : store_(std::move(store)) {}
  // In the child of a fork, lets go of an on-disk store without touching it (see the header).
  ~VekDbEngine() override;

  // ---- The constructors and methods of the interface, one per row of its method table ----

  static FfiResult<Ref<VekDbEngine>> in_memory();
  static FfiResult<Ref<VekDbEngine>> open(std::string path);
  static FfiResult<Ref<VekDbEngine>> open_with_options(std::string path, FfiLsmOptions options);

  // Lifecycle
  FfiResult<void> backup(std::string dest);
  FfiResult<Ref<VekDbTransaction>> begin_transaction();
  FfiResult<void> close();
  FfiResult<void> compact();
  bool is_closed();
  FfiResult<FfiDbStats> stats();
  FfiResult<FfiIntegrityReport> verify_integrity();

  // Query languages
  FfiResult<void> sql(std::string query, std::vector<FfiPropValue> positional,
                      std::optional<FfiPropMap> named, ResultSink<FfiQueryResult>& out);
  FfiResult<FfiQueryResult> graph_query(std::string query, std::vector<FfiPropValue> positional,
                                        std::optional<FfiPropMap> named);

  // Relational rows
  FfiResult<std::vector<FfiAggregateRow>> aggregate(std::string table, FfiQuery query,
                                                    std::vector<std::string> group_by,
                                                    std::vector<FfiAgg> aggregates);
  FfiResult<std::uint64_t> count(std::string table, FfiQuery query);
  FfiResult<std::uint64_t> delete_rows(std::string table, FfiQuery query);
  FfiResult<void> get_row(TextArg table, LiftedPropValue&& pk,
                          ResultSink<std::optional<FfiRow>>& out);
  FfiResult<FfiPropValue> insert(std::string table, LiftedPropMap values);
  FfiResult<void> insert_many(std::string table, PropMapRows rows,
                              ResultSink<std::vector<FfiPropValue>>& keys);
  FfiResult<void> select(TextArg table, LiftedQuery&& query, ResultSink<std::vector<FfiRow>>& out);
  FfiResult<std::uint64_t> update_rows(std::string table, FfiQuery query, FfiPropMap set);
  FfiResult<FfiPropValue> upsert(std::string table, LiftedPropMap values);
  FfiResult<void> upsert_many(std::string table, PropMapRows rows,
                              ResultSink<std::vector<FfiPropValue>>& keys);

  // Relational tables and indexes
  FfiResult<void> create_index(std::string table, std::string column);
  FfiResult<bool> create_table(FfiTableSchema schema);
  FfiResult<void> drop_index(std::string table, std::string column);
  FfiResult<bool> drop_table(std::string name);
  FfiResult<void> ensure_table(FfiTableSchema schema);
  FfiResult<std::vector<FfiTableSchema>> list_tables();
  FfiResult<std::optional<FfiTableSchema>> table_schema(std::string name);

  // Graph
  FfiResult<std::vector<std::uint64_t>> cascade_delete(std::uint64_t root,
                                                       std::string containment_edge);
  FfiResult<std::uint64_t> count_nodes(std::string label);
  FfiResult<std::uint64_t> create_edge(std::uint64_t from, std::string edge_type, std::uint64_t to,
                                       FfiPropMap properties);
  FfiResult<std::vector<std::uint64_t>> create_edges_bulk(std::vector<FfiEdgeInput> edges);
  FfiResult<std::uint64_t> create_node(std::string label, FfiPropMap properties);
  FfiResult<bool> create_node_index(std::string label, std::string property);
  FfiResult<std::vector<std::uint64_t>> create_nodes_bulk(std::vector<FfiNodeInput> nodes);
  FfiResult<std::uint64_t> degree(std::uint64_t node, FfiDirection direction,
                                  std::optional<std::string> edge_type);
  FfiResult<bool> delete_edge(std::uint64_t id);
  FfiResult<void> delete_node(std::uint64_t id);
  FfiResult<bool> drop_node_index(std::string label, std::string property);
  FfiResult<std::vector<std::uint64_t>> find_nodes(std::string label, std::string property,
                                                   FfiPropValue value);
  FfiResult<std::optional<FfiPathResult>> find_shortest_path(
      std::uint64_t start, std::uint64_t target, FfiDirection direction,
      std::optional<std::vector<std::string>> edge_types);
  FfiResult<std::optional<FfiWeightedPath>> find_weighted_path(
      std::uint64_t start, std::uint64_t target, FfiDirection direction,
      std::optional<std::vector<std::string>> edge_types, std::string weight_property,
      double default_weight);
  FfiResult<std::optional<FfiEdgeRecord>> get_edge(std::uint64_t id);
  FfiResult<std::optional<FfiNodeRecord>> get_node(std::uint64_t id);
  FfiResult<std::vector<FfiPropertyIndex>> list_node_indexes();
  FfiResult<std::vector<FfiTypedNeighbor>> neighbors(std::uint64_t node, FfiDirection direction,
                                                     std::optional<std::string> edge_type);
  FfiResult<std::vector<FfiNeighbor>> neighbors_in(std::uint64_t node, std::string edge_type);
  FfiResult<std::vector<FfiNeighbor>> neighbors_out(std::uint64_t node, std::string edge_type);
  FfiResult<std::vector<std::uint64_t>> nodes_by_label(std::string label);
  FfiResult<void> rebuild_graph_indexes();
  FfiResult<std::vector<FfiHubRecord>> top_hubs(std::uint32_t k, FfiDirection direction,
                                                std::optional<std::string> edge_type);
  FfiResult<std::vector<FfiTraversalHit>> traverse(
      std::uint64_t start, FfiDirection direction, std::uint32_t max_depth,
      std::optional<std::vector<std::string>> edge_types, std::optional<std::string> node_label);
  FfiResult<void> update_edge_properties(std::uint64_t id, FfiPropMap set,
                                         std::vector<std::string> unset);
  FfiResult<void> update_node_properties(std::uint64_t id, FfiPropMap set,
                                         std::vector<std::string> unset);
  FfiResult<FfiSyncResult> sync_batch(FfiSyncBatch batch);

  // Search
  FfiResult<bool> create_fulltext_index(std::string table, std::string column);
  FfiResult<bool> create_vector_index(std::string table, std::string column, FfiVectorMetric metric,
                                      std::uint32_t m, std::uint32_t ef_construction);
  FfiResult<bool> drop_fulltext_index(std::string table, std::string column);
  FfiResult<bool> drop_vector_index(std::string table, std::string column);
  FfiResult<std::vector<std::string>> list_fulltext_indexes(std::string table);
  FfiResult<std::vector<FfiVectorIndexInfo>> list_vector_indexes(std::string table);
  FfiResult<void> search_text(std::string table, std::string column, std::string query,
                              std::uint32_t limit, bool match_all, std::vector<FfiExprNode> filter,
                              ResultSink<std::vector<FfiScoredRow>>& out);
  FfiResult<void> search_vector(std::string table, std::string column, std::vector<float> vector,
                                std::uint32_t limit, FfiVectorMetric metric,
                                std::vector<FfiExprNode> filter, bool exact,
                                std::optional<std::uint32_t> ef_search,
                                ResultSink<std::vector<FfiScoredRow>>& out);

  // ---- Running a method's work: steps 1 and 3 to 5 of the order of checks ----

  // Runs fn(store) with the store of the variant (lsm::LsmStore& or kv::MemStore&, so a generic
  // fn gets one instance per store), under the shared engine lock. fn returns FfiResult<T>.
  template <class Fn>
  std::invoke_result_t<Fn&, kv::MemStore&> with_store(MethodAccess access, Fn&& fn);

  // A writing method's work: op(kv::KvWrite&) -> value::Result<T>, run in one write transaction
  // (write_dispatch), committed on success and rolled back on failure.
  template <class Op>
  FfiResult<typename WriteOpResult<Op>::value_type> write(Op&& op);

  // A reading method's work: op(const kv::KvRead&) -> value::Result<T>, run on one read snapshot.
  template <class Op>
  FfiResult<typename ReadOpResult<Op>::value_type> read(Op&& op);

  // The flag an explicit transaction shares with its engine.
  const std::shared_ptr<std::atomic<bool>>& transaction_open() const { return transaction_open_; }

  // A test seam: the hook runs on the calling thread at these points of a call's checks, so that
  // a test can hold calls there and build an exact interleaving of writers, begin_transaction and
  // close. Set it before the engine is shared between threads; unset, it costs one test per call.
  enum class Checkpoint : std::uint8_t {
    kFlagChecked,  // past the transaction_open check (a read passes the point without checking)
    kAdmitted,     // admitted by the engine lock, before the store work (not close)
  };
  void set_checkpoint_hook_for_testing(std::function<void(Checkpoint)> hook) {
    checkpoint_hook_ = std::move(hook);
  }

 private:
  // The bodies of insert and upsert, and of insert_many and upsert_many.
  FfiResult<FfiPropValue> write_row(const std::string& table, value::PropMap values, bool upsert);
  FfiResult<void> write_rows(const std::string& table, PropMapRows rows, bool upsert,
                             ResultSink<std::vector<FfiPropValue>>& keys);

  void at_checkpoint(Checkpoint point) {
    if (checkpoint_hook_) checkpoint_hook_(point);
  }

  // An on-disk engine in the child of a fork of the process that opened it: step 1.
  bool in_forked_child() const { return on_disk_ && opened_in_ != os::process_generation(); }

  std::shared_ptr<std::atomic<bool>> transaction_open_ = std::make_shared<std::atomic<bool>>(false);
  // The worker of the last transaction, idle until the next one; stopped by close.
  std::shared_ptr<KeptTransactionWorker> kept_worker_ = std::make_shared<KeptTransactionWorker>();
  std::function<void(Checkpoint)> checkpoint_hook_;
  EngineLock lock_;
  EngineStore store_;
  const bool on_disk_ = std::holds_alternative<std::shared_ptr<lsm::LsmStore>>(store_);
  const std::uint32_t opened_in_ = os::process_generation();
};

// The store options of open_with_options: the flush size unchanged, the compaction trigger raised
// to at least 2, the block size 4096 when absent and raised to at least 64, compression on when
// absent.
lsm::LsmOptions lsm_options_from_ffi(const FfiLsmOptions& options);

FfiVekError database_closed();
FfiVekError transaction_in_progress();
// Backend "database was opened by another process; open it again in this process".
FfiVekError opened_by_another_process();

template <class Fn>
std::invoke_result_t<Fn&, kv::MemStore&> VekDbEngine::with_store(MethodAccess access, Fn&& fn) {
  using R = std::invoke_result_t<Fn&, kv::MemStore&>;
  static_assert(std::is_same_v<R, std::invoke_result_t<Fn&, lsm::LsmStore&>>,
                "both instances of a method's work return the same type");
  if (in_forked_child()) return ffi_fail(opened_by_another_process());
  if (access == MethodAccess::kWrite && transaction_open_->load()) {
    return ffi_fail(transaction_in_progress());
  }
  at_checkpoint(Checkpoint::kFlagChecked);
  std::shared_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock() || std::holds_alternative<Closed>(store_)) {
    return ffi_fail(database_closed());
  }
  at_checkpoint(Checkpoint::kAdmitted);
  if (auto* on_disk = std::get_if<std::shared_ptr<lsm::LsmStore>>(&store_)) return fn(**on_disk);
  return fn(*std::get<std::shared_ptr<kv::MemStore>>(store_));
}

template <class Op>
FfiResult<typename WriteOpResult<Op>::value_type> VekDbEngine::write(Op&& op) {
  return with_store(MethodAccess::kWrite,
                    [&op](auto& store) { return ffi_result_from_core(write_dispatch(store, op)); });
}

template <class Op>
FfiResult<typename ReadOpResult<Op>::value_type> VekDbEngine::read(Op&& op) {
  return with_store(MethodAccess::kRead,
                    [&op](auto& store) { return ffi_result_from_core(read_dispatch(store, op)); });
}

}  // namespace vekdb::engine
