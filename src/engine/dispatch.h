// The two ways an engine method runs its core operation on a store:
//
// - write_dispatch: one write transaction around the operation. kv_begin_write waits for the
//   store's writer lock; the operation runs against the transaction (it reads its own pending
//   writes); on success the transaction is committed, making every write visible at once, and on
//   failure it is dropped, which rolls it back, so no reader ever sees a write of a failed
//   operation. A failed begin or commit is the call's error; a failed commit discards the
//   operation's result.
// - read_dispatch: one read snapshot of the last committed state; it never waits for a write
//   transaction, the engine's or an explicit one, and sees none of their pending writes.
//
// An operation is any callable taking kv::KvWrite& (write) or const kv::KvRead& (read) and
// returning value::Result<T>. Both templates are instantiated per store type, so the in-memory
// and the on-disk instances of a method's dispatch are separate functions. The transaction or
// snapshot is released before the dispatch returns, on every path.
//
// These run no checks of the engine handle; VekDbEngine::write and VekDbEngine::read (engine.h)
// put the engine's checks and lock around them.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "engine/ffi_error.h"
#include "kv/kv_store.h"
#include "kv/mem_store.h"
#include "lsm/lsm_store.h"
#include "value/core_error.h"

namespace vekdb::engine {

template <class R>
struct IsCoreResult : std::false_type {};
template <class T>
struct IsCoreResult<value::Result<T>> : std::true_type {};

template <class Op>
using WriteOpResult = std::invoke_result_t<Op&, kv::KvWrite&>;
template <class Op>
using ReadOpResult = std::invoke_result_t<Op&, const kv::KvRead&>;

// The operation in `txn`, committed when it succeeds; on failure the caller's scope drops the
// transaction, which rolls it back.
template <class Txn, class Op>
WriteOpResult<Op> run_and_commit(Txn& txn, Op& op) {
  WriteOpResult<Op> result = op(txn);
  if (!result) return result;
  if (auto committed = txn.kv_commit(); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return result;
}

template <class Store, class Op>
WriteOpResult<Op> write_dispatch(Store& store, Op&& op) {
  static_assert(IsCoreResult<WriteOpResult<Op>>::value,
                "a write operation returns value::Result<T>");
  if constexpr (std::is_same_v<Store, kv::MemStore>) {
    // The same transaction as kv_begin_write's (it cannot fail), on the stack.
    kv::MemWriteTxn txn(store.shared_from_this());
    return run_and_commit(txn, op);
  } else if constexpr (std::is_same_v<Store, lsm::LsmStore>) {
    // The same transaction as kv_begin_write's (it cannot fail), on the stack.
    lsm::LsmWriteTxn txn(store.shared_from_this());
    return run_and_commit(txn, op);
  } else {
    auto txn = store.kv_begin_write();
    if (!txn) return std::unexpected(std::move(txn.error()));
    return run_and_commit(**txn, op);
  }
}

template <class Store, class Op>
ReadOpResult<Op> read_dispatch(Store& store, Op&& op) {
  static_assert(IsCoreResult<ReadOpResult<Op>>::value, "a read operation returns value::Result<T>");
  if constexpr (std::is_same_v<Store, kv::MemStore>) {
    // The same snapshot as kv_begin_read's (it cannot fail), on the stack.
    const kv::MemSnapshot snapshot = store.current();
    return op(snapshot);
  } else {
    auto snapshot = store.kv_begin_read();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    const kv::KvRead& view = **snapshot;
    return op(view);
  }
}

// A core outcome in its interface form: the error moves onto the FfiVekError of the same index.
template <class T>
FfiResult<T> ffi_result_from_core(value::Result<T>&& result) {
  if (!result) return ffi_fail(ffi_error_from_core(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace vekdb::engine
