// vekdb: the C interface of the embedded database library (libvekdb_ffi.so, vekdb_ffi.dll).
//
// Generated from the library's method table (src/ffi/method_table.h) by the vekdb_header target;
// do not edit by hand.
//
// What an application calls:
// - the constructors pontix_vekdb_ffi_fn_constructor_vekdbengine_* (in_memory, open,
//   open_with_options), which give an engine handle;
// - the methods pontix_vekdb_ffi_fn_method_vekdbengine_* on an engine handle, and
//   pontix_vekdb_ffi_fn_method_vekdbtransaction_* on the handle that begin_transaction gives;
// - pontix_vekdb_ffi_fn_clone_* and pontix_vekdb_ffi_fn_free_* for both kinds of handle;
// - the buffer functions ffi_vekdb_ffi_dalmbuffer_alloc, _from_bytes, _reserve and _free;
// - ffi_vekdb_ffi_pontix_contract_version: the version of the calling contract these declarations
//   follow, also the number at the end of the Linux library's name (libvekdb_ffi.so.<version>).
// What serves generators of bindings, and which an application need not call:
// - the checksum functions pontix_vekdb_ffi_checksum_* and the description records PONTIX_META_*,
//   which describe every constructor, method, record and enum in bytes, so that a generated
//   binding can check that it matches the library;
// - the asynchronous-call exports ffi_vekdb_ffi_dalm_future_*: no method is asynchronous, every
//   call completes before it returns, and these exports exist only for the calling contract.
// include/vekdb_wire.h has header-only helpers that write arguments and read results. The query
// languages of the sql and graph_query methods are described in docs/sql.md and
// docs/graph-query.md.
//
// Conventions:
// - Scalars travel as C values (a bool as an int8_t 0 or 1); every other value travels as a
//   DalmBuffer holding its big-endian interface encoding. A top-level string argument is the
//   buffer's UTF-8 bytes alone, without a length prefix. A top-level optional string
//   (optional<string>, such as the edge_type of degree) is not: it is a tag byte, 0 absent or 1
//   present, then, when present, the i32 byte length and the bytes, as every nested string is.
// - Every argument is encoded and passed, also one that has a default ("= ..." in the signatures
//   below): the default is what a binding may fill in, and an empty buffer does not stand for it
//   (the call fails with status 2, "Failed to convert arg ..."). Write the default's bytes: an
//   empty sequence or map as the i32 count 0, an absent optional as the tag byte 0.
// - Argument buffers are made only with ffi_vekdb_ffi_dalmbuffer_alloc, _from_bytes and _reserve.
//   A buffer passed to any other function belongs to that call whatever its outcome; every buffer
//   received (results, error buffers) is returned with ffi_vekdb_ffi_dalmbuffer_free.
// - Every function that can fail takes a DalmCallStatus* last. Pass it with code 0 and an empty
//   error_buf; success leaves it unwritten. Code 1: error_buf holds an FfiVekError. Code 2: it
//   holds a UTF-8 message. A failed call returns 0, a null handle or an all-zero buffer. A null
//   status pointer is allowed: the call runs as it would with one, and a failure's error is freed
//   unread, so only a zero result (which may also be a real answer) tells of the failure, and a
//   function without a result gives no sign of it.
// - A handle stands for one counted reference. Every method call consumes the reference it is
//   passed: clone the handle before each call to keep using it, and free it when done. Cloning or
//   freeing a null handle is allowed and does nothing (the clone is null); a method called on a
//   null handle fails with code 2, "null VekDbEngine handle" (or VekDbTransaction).
#ifndef VEKDB_H
#define VEKDB_H

#include <stdint.h>

// On Windows the DLL's exports are listed by its module-definition file; a program that links
// the library statically defines VEKDB_STATIC.
#if defined(_WIN32)
#if defined(VEKDB_BUILDING_LIBRARY) || defined(VEKDB_STATIC)
#define VEKDB_API
#else
#define VEKDB_API __declspec(dllimport)
#endif
#elif defined(VEKDB_BUILDING_LIBRARY) && defined(__GNUC__)
#define VEKDB_API __attribute__((visibility("default")))
#else
#define VEKDB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A byte buffer of the library's allocator; len <= capacity. data is null only in an all-zero
// buffer, such as a failed call returns. An empty buffer can have data not null: alloc(0),
// from_bytes of no bytes and reserve of an empty buffer by 0 give len and capacity 0 with data
// set. So test len, not data, for an empty buffer; free every buffer received either way.
typedef struct DalmBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} DalmBuffer;

// Bytes that stay the caller's, copied by ffi_vekdb_ffi_dalmbuffer_from_bytes.
typedef struct BorrowedBytes {
  int32_t len;
  const uint8_t* data;
} BorrowedBytes;

// The outcome of a call: 0 success, 1 error (an FfiVekError in error_buf), 2 unexpected error (a
// UTF-8 message in error_buf), 3 cancelled (asynchronous calls only).
typedef struct DalmCallStatus {
  int8_t code;
  DalmBuffer error_buf;
} DalmCallStatus;

typedef void* VekDbEngineHandle;
typedef void* VekDbTransactionHandle;

typedef uint64_t DalmFutureHandle;
typedef void (*DalmFutureContinuation)(uint64_t callback_data, int8_t poll_result);

// ---- Byte buffers ----

VEKDB_API DalmBuffer ffi_vekdb_ffi_dalmbuffer_alloc(uint64_t size, DalmCallStatus* status);
VEKDB_API DalmBuffer ffi_vekdb_ffi_dalmbuffer_from_bytes(BorrowedBytes bytes,
                                                         DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalmbuffer_free(DalmBuffer buffer, DalmCallStatus* status);
VEKDB_API DalmBuffer ffi_vekdb_ffi_dalmbuffer_reserve(DalmBuffer buffer, uint64_t additional,
                                                      DalmCallStatus* status);

// The version of the calling contract these declarations follow.
VEKDB_API uint32_t ffi_vekdb_ffi_pontix_contract_version(void);

// ---- Handles ----

VEKDB_API VekDbEngineHandle pontix_vekdb_ffi_fn_clone_vekdbengine(VekDbEngineHandle handle,
                                                                  DalmCallStatus* status);
VEKDB_API void pontix_vekdb_ffi_fn_free_vekdbengine(VekDbEngineHandle handle,
                                                    DalmCallStatus* status);
VEKDB_API VekDbTransactionHandle pontix_vekdb_ffi_fn_clone_vekdbtransaction(
    VekDbTransactionHandle handle, DalmCallStatus* status);
VEKDB_API void pontix_vekdb_ffi_fn_free_vekdbtransaction(VekDbTransactionHandle handle,
                                                         DalmCallStatus* status);

// ---- Records and enums ----
//
// Every value below travels in a DalmBuffer in the interface encoding (big-endian, no gaps):
// integers at their full width, f32/f64 as their IEEE-754 bits, bool as 1 byte 0 or 1, string
// as an i32 byte length and its UTF-8 bytes, optional<T> as a tag byte (0 absent, 1 present) and
// T, sequence<T> as an i32 count and the elements, map<K, V> as an i32 count and each key then
// its value, an enum as its i32 variant index counted from 1 and the variant's fields, a record
// as its fields in order. "= ..." is the default a binding may fill in; on the wire every field
// is present. A result's map may list its pairs in any order.

// FfiOrder (record)
//   fields, in order:
//     column: string
//     descending: bool = false

// FfiExprNode (record)
//   One node of a filter expression. A filter is a list of nodes in
//   post-order: each node's `children` are indices of *earlier* nodes, and
//   the last node is the root. Every node must be used exactly once.
//   fields, in order:
//     op: FfiExprOp
//     column: optional<string> = absent
//     values: sequence<FfiPropValue> = []
//     children: sequence<u32> = []

// FfiQuery (record)
//   fields, in order:
//     filter: sequence<FfiExprNode> = []
//     order_by: sequence<FfiOrder> = []
//     offset: u64 = 0
//     limit: optional<u64> = absent
//     columns: optional<sequence<string>> = absent
//         Projection; absent returns every column.

// FfiAgg (record)
//   fields, in order:
//     func: FfiAggFunc
//     column: optional<string> = absent

// FfiAggregateRow (record)
//   fields, in order:
//     group: sequence<FfiPropValue>
//     values: sequence<FfiPropValue>

// FfiRow (record)
//   fields, in order:
//     pk: FfiPropValue
//     values: map<string, FfiPropValue>

// FfiQueryResult (record)
//   Tabular result of a SQL statement or graph query.
//   fields, in order:
//     columns: sequence<string>
//     rows: sequence<sequence<FfiPropValue>>
//     affected: u64
//         Rows inserted/updated/deleted (0 for queries).

// FfiColumn (record)
//   fields, in order:
//     name: string
//     kind: FfiColumnKind
//     nullable: bool = true
//     unique: bool = false
//     default_value: optional<FfiPropValue> = absent

// FfiTableSchema (record)
//   fields, in order:
//     name: string
//     columns: sequence<FfiColumn>
//     primary_key: string
//     auto_increment: bool = false
//     indexed_columns: sequence<string> = []
//         Secondary indexes (UNIQUE columns are indexed automatically).

// FfiNodeInput (record)
//   fields, in order:
//     label: string
//     properties: map<string, FfiPropValue>

// FfiEdgeInput (record)
//   fields, in order:
//     from: u64
//     edge_type: string
//     to: u64
//     properties: map<string, FfiPropValue>

// FfiNodeRecord (record)
//   fields, in order:
//     id: u64
//     label: string
//     properties: map<string, FfiPropValue>

// FfiEdgeRecord (record)
//   fields, in order:
//     id: u64
//     from: u64
//     to: u64
//     edge_type: string
//     properties: map<string, FfiPropValue>

// FfiNeighbor (record)
//   fields, in order:
//     node_id: u64
//     edge_id: u64

// FfiTypedNeighbor (record)
//   A neighbor together with the type of the edge leading to it.
//   fields, in order:
//     node_id: u64
//     edge_id: u64
//     edge_type: string

// FfiHubRecord (record)
//   fields, in order:
//     node_id: u64
//     degree: u64

// FfiTraversalHit (record)
//   One node reached by a breadth-first traversal.
//   fields, in order:
//     node_id: u64
//     depth: u32
//     via_edge_id: optional<u64>
//     parent_id: optional<u64>

// FfiPathStep (record)
//   fields, in order:
//     node_id: u64
//     via_edge_id: optional<u64>
//     edge_type: optional<string>

// FfiPathResult (record)
//   fields, in order:
//     steps: sequence<FfiPathStep>
//     node_ids: sequence<u64>
//     edge_ids: sequence<u64>

// FfiWeightedPath (record)
//   A lowest-cost path and its total cost.
//   fields, in order:
//     path: FfiPathResult
//     cost: f64

// FfiPropertyIndex (record)
//   An index on `property` of nodes with `label`.
//   fields, in order:
//     label: string
//     property: string

// FfiTableRows (record)
//   Rows to upsert into one registered table as part of a sync batch.
//   fields, in order:
//     table: string
//     rows: sequence<map<string, FfiPropValue>>

// FfiLinkedEdgeInput (record)
//   fields, in order:
//     from: FfiNodeRef
//     edge_type: string
//     to: FfiNodeRef
//     properties: map<string, FfiPropValue> = empty

// FfiSyncBatch (record)
//   fields, in order:
//     nodes: sequence<FfiNodeInput>
//     edges: sequence<FfiEdgeInput>
//     rows: sequence<FfiTableRows> = empty
//         Relational rows, upserted by primary key (so a batch can be re-applied).
//     linked_edges: sequence<FfiLinkedEdgeInput> = empty
//         Edges that may connect nodes created by this same batch.

// FfiSyncResult (record)
//   fields, in order:
//     node_ids: sequence<u64>
//     edge_ids: sequence<u64>
//     row_pks: sequence<sequence<FfiPropValue>>
//         Primary keys of the batch's `rows`, one list per table entry.

// FfiScoredRow (record)
//   A search hit: the row and its score (BM25 for text; for vectors the
//   cosine similarity, dot product or Euclidean distance).
//   fields, in order:
//     row: FfiRow
//     score: f64

// FfiVectorIndexInfo (record)
//   An approximate (HNSW) vector index over one column.
//   fields, in order:
//     column: string
//     metric: FfiVectorMetric
//     m: u32
//     ef_construction: u32
//     dimensions: optional<u32>
//         Absent while the index is empty.
//     vectors: u64

// FfiLsmOptions (record)
//   Tuning knobs for the on-disk (LSM) engine.
//   fields, in order:
//     memtable_flush_bytes: u64
//         Flush the in-memory write buffer to disk once it reaches this size.
//     compaction_trigger_files: u32
//         Compact automatically once this many on-disk segments exist.
//     block_size_bytes: optional<u32> = absent
//         Target size of one on-disk block (the unit that is checksummed,
//         compressed and read per lookup). Default 4096.
//     compression: optional<bool> = absent
//         lz4-compress on-disk blocks. Default true.

// FfiTableCount (record)
//   Row count of one relational table.
//   fields, in order:
//     table: string
//     rows: u64

// FfiStorageStats (record)
//   File-level figures for an on-disk database.
//   fields, in order:
//     file_bytes: u64
//     sstable_count: u32
//     legacy_sstable_count: u32
//     sstable_bytes: u64
//     sstable_entries: u64
//     memtable_entries: u64
//     memtable_bytes: u64
//     wal_bytes: u64
//     reclaimable_bytes: u64

// FfiDbStats (record)
//   Logical counts plus, for on-disk databases, storage figures.
//   fields, in order:
//     nodes: u64
//     edges: u64
//     tables: sequence<FfiTableCount>
//     storage: optional<FfiStorageStats>
//         Absent for in-memory databases.

// FfiIntegrityReport (record)
//   What `verify_integrity` checked (all zero for in-memory databases).
//   fields, in order:
//     sstables_checked: u32
//     blocks_verified: u64
//     legacy_blocks_unchecked: u64
//     entries: u64
//     wal_records: u64

// FfiPropValue (enum)
//   variants, as an i32 index and then the variant's fields:
//     1 Null
//     2 Str(string)
//     3 Int(i64)
//     4 Float(f64)
//     5 Bool(bool)
//     6 Bytes(sequence<u8>)
//     7 Timestamp(i64)
//         Microseconds since the Unix epoch, UTC.
//     8 Uuid(hi: u64, lo: u64)
//         A UUID as two big-endian halves (`hi` = first 8 bytes).
//     9 List(sequence<FfiPropValue>)
//     10 Map(map<string, FfiPropValue>)

// FfiExprOp (enum)
//   variants, as an i32 index and then the variant's fields:
//     1 Eq
//     2 Ne
//     3 Lt
//     4 Le
//     5 Gt
//     6 Ge
//     7 In
//         `column` is one of `values`.
//     8 IsNull
//     9 IsNotNull
//     10 StartsWith
//         `column` (a string) starts with `values[0]` (a string).
//     11 And
//         All of `children`.
//     12 Or
//         Any of `children`.
//     13 Not
//         Negation of `children[0]`.
//     14 Contains
//         List `column` has an element equal to `values[0]`, string `column`
//         contains it as a substring, or map `column` has it as a key.
//     15 Like
//         String `column` matches the SQL LIKE pattern `values[0]`.
//     16 ILike
//         Case-insensitive `Like`.

// FfiAggFunc (enum)
//   variants, as an i32 index and then the variant's fields:
//     1 Count
//         Number of rows (no column).
//     2 CountColumn
//         Number of rows where the column is non-null.
//     3 Sum
//     4 Min
//     5 Max
//     6 Avg

// FfiColumnKind (enum)
//   variants, as an i32 index and then the variant's fields:
//     1 Bool
//     2 Int
//     3 Float
//     4 Str
//     5 Bytes
//     6 Timestamp
//     7 Uuid
//     8 List
//     9 Map

// FfiDirection (enum)
//   variants, as an i32 index and then the variant's fields:
//     1 Out
//     2 In
//     3 Both

// FfiVectorMetric (enum)
//   variants, as an i32 index and then the variant's fields:
//     1 Cosine
//         Cosine similarity, highest first.
//     2 Dot
//         Dot product, highest first.
//     3 Euclidean
//         Euclidean distance, lowest first.

// FfiNodeRef (enum)
//   An edge endpoint in a sync batch: an existing node, or the node at
//   `index` (0-based) in the batch's `nodes`.
//   variants, as an i32 index and then the variant's fields:
//     1 Existing(id: u64)
//     2 New(index: u32)

// FfiVekError (enum)
//   variants, as an i32 index and then the variant's fields:
//     1 Backend(message: string)
//     2 TableNotFound(table: string)
//     3 NotFound
//     4 Encoding(message: string)
//     5 ReservedTableName(table: string)
//     6 DatabaseLocked(path: string)
//     7 DuplicateKey(table: string, key: string)
//     8 SchemaMismatch(table: string, message: string)
//     9 ConstraintViolation(table: string, message: string)
//     10 Corruption(message: string)
//     11 InvalidQuery(message: string)
//     12 DatabaseClosed
//     13 TransactionInProgress
//     14 TransactionClosed
//     15 TransactionAborted(message: string)
//     16 InvalidArgument(message: string)

// ---- Constructors of VekDbEngine ----

// in_memory() -> VekDbEngine | FfiVekError
//
// Creates an ephemeral in-memory database instance.
VEKDB_API VekDbEngineHandle pontix_vekdb_ffi_fn_constructor_vekdbengine_in_memory(
    DalmCallStatus* status);

// open(path: string) -> VekDbEngine | FfiVekError
//
// Opens or creates an on-disk single-file database at `path`. Fails with
// `DatabaseLocked` if another handle or process has it open.
VEKDB_API VekDbEngineHandle pontix_vekdb_ffi_fn_constructor_vekdbengine_open(
    DalmBuffer path, DalmCallStatus* status);

// open_with_options(path: string, options: FfiLsmOptions) -> VekDbEngine | FfiVekError
//
// Like the engine's `open`, with tuning options for the storage engine.
VEKDB_API VekDbEngineHandle pontix_vekdb_ffi_fn_constructor_vekdbengine_open_with_options(
    DalmBuffer path, DalmBuffer options, DalmCallStatus* status);

// ---- Methods of VekDbEngine ----

// backup(dest: string) -> nothing | FfiVekError
//
// Writes a consistent, compacted copy of everything committed so far to
// a new file at `dest` (which must not exist), without blocking readers
// or writers. On-disk databases only.
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbengine_backup(
    VekDbEngineHandle handle, DalmBuffer dest, DalmCallStatus* status);

// begin_transaction() -> VekDbTransaction | FfiVekError
//
// Opens an explicit write transaction. Only one can be open at a time;
// while it is, writes through the engine itself fail with
// `TransactionInProgress` (reads keep working on the last committed state).
VEKDB_API VekDbTransactionHandle pontix_vekdb_ffi_fn_method_vekdbengine_begin_transaction(
    VekDbEngineHandle handle, DalmCallStatus* status);

// close() -> nothing | FfiVekError
//
// Closes the database, releasing its file lock. Every later call fails
// with `DatabaseClosed`. Idempotent; fails while a transaction is open.
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbengine_close(
    VekDbEngineHandle handle, DalmCallStatus* status);

// compact() -> nothing | FfiVekError
//
// Reclaims disk space from overwritten and deleted data (on-disk
// databases only; a no-op in memory).
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbengine_compact(
    VekDbEngineHandle handle, DalmCallStatus* status);

// is_closed() -> bool
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbengine_is_closed(
    VekDbEngineHandle handle, DalmCallStatus* status);

// stats() -> FfiDbStats | FfiVekError
//
// Node/edge/row counts (by scanning, from one snapshot) plus file-level
// storage figures for on-disk databases.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_stats(
    VekDbEngineHandle handle, DalmCallStatus* status);

// verify_integrity() -> FfiIntegrityReport | FfiVekError
//
// Re-reads and checksums every stored byte, failing with `Corruption`
// on the first damaged structure.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_verify_integrity(
    VekDbEngineHandle handle, DalmCallStatus* status);

// sql(query: string, positional: sequence<FfiPropValue> = empty, named: optional<map<string,
//     FfiPropValue>> = absent) -> FfiQueryResult | FfiVekError
//
// Runs one SQL statement (docs/sql.md):
// a `SELECT` against a snapshot, anything else in its own atomic write
// transaction. Parameters: `?`/`?N`/`$N` from `positional`, `:name` from
// `named`.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_sql(
    VekDbEngineHandle handle, DalmBuffer query, DalmBuffer positional, DalmBuffer named,
    DalmCallStatus* status);

// graph_query(query: string, positional: sequence<FfiPropValue> = empty,
//     named: optional<map<string, FfiPropValue>> = absent) -> FfiQueryResult | FfiVekError
//
// Runs a graph `MATCH ... RETURN ...` query against a snapshot.
// Parameters: `$name` from `named`, `$N`/`?` from `positional`.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_graph_query(
    VekDbEngineHandle handle, DalmBuffer query, DalmBuffer positional, DalmBuffer named,
    DalmCallStatus* status);

// aggregate(table: string, query: FfiQuery, group_by: sequence<string>,
//     aggregates: sequence<FfiAgg>) -> sequence<FfiAggregateRow> | FfiVekError
//
// `GROUP BY group_by` aggregates over the rows matching `query`. With no
// `group_by`, returns exactly one row.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_aggregate(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer query, DalmBuffer group_by,
    DalmBuffer aggregates, DalmCallStatus* status);

// count(table: string, query: FfiQuery) -> u64 | FfiVekError
VEKDB_API uint64_t pontix_vekdb_ffi_fn_method_vekdbengine_count(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer query, DalmCallStatus* status);

// delete_rows(table: string, query: FfiQuery) -> u64 | FfiVekError
//
// Deletes every row matching `query`; returns how many were removed.
VEKDB_API uint64_t pontix_vekdb_ffi_fn_method_vekdbengine_delete_rows(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer query, DalmCallStatus* status);

// get_row(table: string, pk: FfiPropValue) -> optional<FfiRow> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_get_row(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer pk, DalmCallStatus* status);

// insert(table: string, values: map<string, FfiPropValue>) -> FfiPropValue | FfiVekError
//
// Inserts a row; returns its primary key (generated for auto-increment
// tables). Fails with `DuplicateKey` if the key is taken.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_insert(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer values, DalmCallStatus* status);

// insert_many(table: string, rows: sequence<map<string,
//     FfiPropValue>>) -> sequence<FfiPropValue> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_insert_many(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer rows, DalmCallStatus* status);

// select(table: string, query: FfiQuery) -> sequence<FfiRow> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_select(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer query, DalmCallStatus* status);

// update_rows(table: string, query: FfiQuery, set: map<string, FfiPropValue>) -> u64 | FfiVekError
//
// Sets the columns in `set` on every row matching `query`; returns how
// many rows changed.
VEKDB_API uint64_t pontix_vekdb_ffi_fn_method_vekdbengine_update_rows(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer query, DalmBuffer set,
    DalmCallStatus* status);

// upsert(table: string, values: map<string, FfiPropValue>) -> FfiPropValue | FfiVekError
//
// Inserts a row or replaces the one with the same primary key.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_upsert(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer values, DalmCallStatus* status);

// upsert_many(table: string, rows: sequence<map<string,
//     FfiPropValue>>) -> sequence<FfiPropValue> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_upsert_many(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer rows, DalmCallStatus* status);

// create_index(table: string, column: string) -> nothing | FfiVekError
//
// Adds a (backfilled) secondary index.
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbengine_create_index(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer column, DalmCallStatus* status);

// create_table(schema: FfiTableSchema) -> bool | FfiVekError
//
// Registers a table. Returns `false` if an identical definition already
// exists; fails if a different one does (use `ensure_table` to migrate).
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbengine_create_table(
    VekDbEngineHandle handle, DalmBuffer schema, DalmCallStatus* status);

// drop_index(table: string, column: string) -> nothing | FfiVekError
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbengine_drop_index(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer column, DalmCallStatus* status);

// drop_table(name: string) -> bool | FfiVekError
//
// Deletes a table and all its rows; returns whether it existed.
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbengine_drop_table(
    VekDbEngineHandle handle, DalmBuffer name, DalmCallStatus* status);

// ensure_table(schema: FfiTableSchema) -> nothing | FfiVekError
//
// Creates the table, or migrates the existing one to `schema` (columns,
// constraints and indexes; existing rows are backfilled/validated).
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbengine_ensure_table(
    VekDbEngineHandle handle, DalmBuffer schema, DalmCallStatus* status);

// list_tables() -> sequence<FfiTableSchema> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_list_tables(
    VekDbEngineHandle handle, DalmCallStatus* status);

// table_schema(name: string) -> optional<FfiTableSchema> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_table_schema(
    VekDbEngineHandle handle, DalmBuffer name, DalmCallStatus* status);

// cascade_delete(root: u64, containment_edge: string) -> sequence<u64> | FfiVekError
//
// Recursively cascade-deletes `root` and all descendants reachable via `containment_edge`.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_cascade_delete(
    VekDbEngineHandle handle, uint64_t root, DalmBuffer containment_edge, DalmCallStatus* status);

// count_nodes(label: string) -> u64 | FfiVekError
//
// Number of nodes with `label`.
VEKDB_API uint64_t pontix_vekdb_ffi_fn_method_vekdbengine_count_nodes(
    VekDbEngineHandle handle, DalmBuffer label, DalmCallStatus* status);

// create_edge(from: u64, edge_type: string, to: u64, properties: map<string,
//     FfiPropValue>) -> u64 | FfiVekError
//
// Creates a directed edge between two existing nodes.
VEKDB_API uint64_t pontix_vekdb_ffi_fn_method_vekdbengine_create_edge(
    VekDbEngineHandle handle, uint64_t from, DalmBuffer edge_type, uint64_t to,
    DalmBuffer properties, DalmCallStatus* status);

// create_edges_bulk(edges: sequence<FfiEdgeInput>) -> sequence<u64> | FfiVekError
//
// Creates multiple edges in a single atomic transaction.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_create_edges_bulk(
    VekDbEngineHandle handle, DalmBuffer edges, DalmCallStatus* status);

// create_node(label: string, properties: map<string, FfiPropValue>) -> u64 | FfiVekError
//
// Creates a single graph node with the given label and properties.
VEKDB_API uint64_t pontix_vekdb_ffi_fn_method_vekdbengine_create_node(
    VekDbEngineHandle handle, DalmBuffer label, DalmBuffer properties, DalmCallStatus* status);

// create_node_index(label: string, property: string) -> bool | FfiVekError
//
// Indexes `property` of nodes with `label` (backfilled immediately;
// only Int/Str values are indexed). Returns `false` if it already existed.
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbengine_create_node_index(
    VekDbEngineHandle handle, DalmBuffer label, DalmBuffer property, DalmCallStatus* status);

// create_nodes_bulk(nodes: sequence<FfiNodeInput>) -> sequence<u64> | FfiVekError
//
// Creates multiple nodes in a single atomic transaction.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_create_nodes_bulk(
    VekDbEngineHandle handle, DalmBuffer nodes, DalmCallStatus* status);

// degree(node: u64, direction: FfiDirection, edge_type: optional<string>) -> u64 | FfiVekError
//
// Number of edges at `node` in `direction` (optionally of one type).
VEKDB_API uint64_t pontix_vekdb_ffi_fn_method_vekdbengine_degree(
    VekDbEngineHandle handle, uint64_t node, DalmBuffer direction, DalmBuffer edge_type,
    DalmCallStatus* status);

// delete_edge(id: u64) -> bool | FfiVekError
//
// Deletes one edge; returns whether it existed.
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbengine_delete_edge(
    VekDbEngineHandle handle, uint64_t id, DalmCallStatus* status);

// delete_node(id: u64) -> nothing | FfiVekError
//
// Deletes a node and all incident edges atomically.
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbengine_delete_node(
    VekDbEngineHandle handle, uint64_t id, DalmCallStatus* status);

// drop_node_index(label: string, property: string) -> bool | FfiVekError
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbengine_drop_node_index(
    VekDbEngineHandle handle, DalmBuffer label, DalmBuffer property, DalmCallStatus* status);

// find_nodes(label: string, property: string, value: FfiPropValue) -> sequence<u64> | FfiVekError
//
// Ids of nodes with `label` whose `property` equals `value`, ascending.
// A lookup when the property is indexed (`create_node_index`), else a
// scan of the label's nodes.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_find_nodes(
    VekDbEngineHandle handle, DalmBuffer label, DalmBuffer property, DalmBuffer value,
    DalmCallStatus* status);

// find_shortest_path(start: u64, target: u64, direction: FfiDirection,
//     edge_types: optional<sequence<string>>) -> optional<FfiPathResult> | FfiVekError
//
// Computes the unweighted shortest path between `start` and `target` using BFS.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_find_shortest_path(
    VekDbEngineHandle handle, uint64_t start, uint64_t target, DalmBuffer direction,
    DalmBuffer edge_types, DalmCallStatus* status);

// find_weighted_path(start: u64, target: u64, direction: FfiDirection,
//     edge_types: optional<sequence<string>>, weight_property: string,
//     default_weight: f64) -> optional<FfiWeightedPath> | FfiVekError
//
// Lowest-cost path (Dijkstra): each edge costs its numeric
// `weight_property`, or `default_weight` when it has none. Weights must
// be non-negative.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_find_weighted_path(
    VekDbEngineHandle handle, uint64_t start, uint64_t target, DalmBuffer direction,
    DalmBuffer edge_types, DalmBuffer weight_property, double default_weight,
    DalmCallStatus* status);

// get_edge(id: u64) -> optional<FfiEdgeRecord> | FfiVekError
//
// Retrieves an edge by its numeric ID.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_get_edge(
    VekDbEngineHandle handle, uint64_t id, DalmCallStatus* status);

// get_node(id: u64) -> optional<FfiNodeRecord> | FfiVekError
//
// Retrieves a node by its numeric ID.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_get_node(
    VekDbEngineHandle handle, uint64_t id, DalmCallStatus* status);

// list_node_indexes() -> sequence<FfiPropertyIndex> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_list_node_indexes(
    VekDbEngineHandle handle, DalmCallStatus* status);

// neighbors(node: u64, direction: FfiDirection,
//     edge_type: optional<string>) -> sequence<FfiTypedNeighbor> | FfiVekError
//
// Neighbors of `node` in `direction`, over every edge type unless
// `edge_type` is given.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_neighbors(
    VekDbEngineHandle handle, uint64_t node, DalmBuffer direction, DalmBuffer edge_type,
    DalmCallStatus* status);

// neighbors_in(node: u64, edge_type: string) -> sequence<FfiNeighbor> | FfiVekError
//
// Returns incoming neighbors for `node` along edges of type `edge_type`.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_neighbors_in(
    VekDbEngineHandle handle, uint64_t node, DalmBuffer edge_type, DalmCallStatus* status);

// neighbors_out(node: u64, edge_type: string) -> sequence<FfiNeighbor> | FfiVekError
//
// Returns outgoing neighbors for `node` along edges of type `edge_type`.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_neighbors_out(
    VekDbEngineHandle handle, uint64_t node, DalmBuffer edge_type, DalmCallStatus* status);

// nodes_by_label(label: string) -> sequence<u64> | FfiVekError
//
// Ids of every node with `label`, ascending.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_nodes_by_label(
    VekDbEngineHandle handle, DalmBuffer label, DalmCallStatus* status);

// rebuild_graph_indexes() -> nothing | FfiVekError
//
// Rebuilds every graph index. Only needed once for databases created
// by versions without graph indexes (lookups work without it, but scan).
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbengine_rebuild_graph_indexes(
    VekDbEngineHandle handle, DalmCallStatus* status);

// top_hubs(k: u32, direction: FfiDirection,
//     edge_type: optional<string>) -> sequence<FfiHubRecord> | FfiVekError
//
// Finds the top `k` hub nodes by degree centrality, optionally filtered by node label.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_top_hubs(
    VekDbEngineHandle handle, uint32_t k, DalmBuffer direction, DalmBuffer edge_type,
    DalmCallStatus* status);

// traverse(start: u64, direction: FfiDirection, max_depth: u32,
//     edge_types: optional<sequence<string>>,
//     node_label: optional<string>) -> sequence<FfiTraversalHit> | FfiVekError
//
// Breadth-first traversal from `start` up to `max_depth` hops. Returns
// `start` itself first (depth 0). `edge_types` restricts which edges are
// followed; `node_label` only visits (and expands) nodes with that label.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_traverse(
    VekDbEngineHandle handle, uint64_t start, DalmBuffer direction, uint32_t max_depth,
    DalmBuffer edge_types, DalmBuffer node_label, DalmCallStatus* status);

// update_edge_properties(id: u64, set: map<string, FfiPropValue>,
//     unset: sequence<string>) -> nothing | FfiVekError
//
// See the engine's `update_node_properties`.
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbengine_update_edge_properties(
    VekDbEngineHandle handle, uint64_t id, DalmBuffer set, DalmBuffer unset,
    DalmCallStatus* status);

// update_node_properties(id: u64, set: map<string, FfiPropValue>,
//     unset: sequence<string>) -> nothing | FfiVekError
//
// Replaces/adds the properties in `set` and removes those named in
// `unset`, atomically. Fails with `NotFound` if the node doesn't exist.
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbengine_update_node_properties(
    VekDbEngineHandle handle, uint64_t id, DalmBuffer set, DalmBuffer unset,
    DalmCallStatus* status);

// sync_batch(batch: FfiSyncBatch) -> FfiSyncResult | FfiVekError
//
// Ingests graph nodes, edges and relational rows (upserted by primary
// key) in a single atomic transaction.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_sync_batch(
    VekDbEngineHandle handle, DalmBuffer batch, DalmCallStatus* status);

// create_fulltext_index(table: string, column: string) -> bool | FfiVekError
//
// Builds a full-text (BM25) index over a text column, backfilling
// existing rows; `false` if it already exists.
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbengine_create_fulltext_index(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer column, DalmCallStatus* status);

// create_vector_index(table: string, column: string, metric: FfiVectorMetric, m: u32 = 16,
//     ef_construction: u32 = 200) -> bool | FfiVekError
//
// Builds an approximate (HNSW) vector index over a list/bytes embedding
// column for `metric`, backfilling existing rows; `false` if the column
// already has one.
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbengine_create_vector_index(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer column, DalmBuffer metric, uint32_t m,
    uint32_t ef_construction, DalmCallStatus* status);

// drop_fulltext_index(table: string, column: string) -> bool | FfiVekError
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbengine_drop_fulltext_index(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer column, DalmCallStatus* status);

// drop_vector_index(table: string, column: string) -> bool | FfiVekError
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbengine_drop_vector_index(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer column, DalmCallStatus* status);

// list_fulltext_indexes(table: string) -> sequence<string> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_list_fulltext_indexes(
    VekDbEngineHandle handle, DalmBuffer table, DalmCallStatus* status);

// list_vector_indexes(table: string) -> sequence<FfiVectorIndexInfo> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_list_vector_indexes(
    VekDbEngineHandle handle, DalmBuffer table, DalmCallStatus* status);

// search_text(table: string, column: string, query: string, limit: u32, match_all: bool = false,
//     filter: sequence<FfiExprNode> = []) -> sequence<FfiScoredRow> | FfiVekError
//
// Up to `limit` rows whose `column` best matches `query` (BM25).
// `word*` is a prefix match; `match_all` requires every word.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_search_text(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer column, DalmBuffer query, uint32_t limit,
    int8_t match_all, DalmBuffer filter, DalmCallStatus* status);

// search_vector(table: string, column: string, vector: sequence<f32>, limit: u32,
//     metric: FfiVectorMetric, filter: sequence<FfiExprNode> = [], exact: bool = false,
//     ef_search: optional<u32> = absent) -> sequence<FfiScoredRow> | FfiVekError
//
// The `limit` rows whose embedding in `column` (a list of numbers, or
// bytes of little-endian f32s) is nearest to `vector`. Uses the column's
// vector index when it has one for `metric` (approximate; `ef_search`
// trades speed for recall), unless `exact` forces a full scan.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbengine_search_vector(
    VekDbEngineHandle handle, DalmBuffer table, DalmBuffer column, DalmBuffer vector,
    uint32_t limit, DalmBuffer metric, DalmBuffer filter, int8_t exact, DalmBuffer ef_search,
    DalmCallStatus* status);

// ---- Methods of VekDbTransaction ----

// commit() -> nothing | FfiVekError
//
// Makes every write of this transaction durable and visible atomically.
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbtransaction_commit(
    VekDbTransactionHandle handle, DalmCallStatus* status);

// rollback() -> nothing | FfiVekError
//
// Discards every write of this transaction.
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbtransaction_rollback(
    VekDbTransactionHandle handle, DalmCallStatus* status);

// is_active() -> bool
//
// Whether the transaction is still open (not committed or rolled back).
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbtransaction_is_active(
    VekDbTransactionHandle handle, DalmCallStatus* status);

// sql(query: string, positional: sequence<FfiPropValue> = [], named: optional<map<string,
//     FfiPropValue>> = absent) -> FfiQueryResult | FfiVekError
//
// Runs one SQL statement inside this transaction (it sees the
// transaction's own writes). See the engine's `sql`.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_sql(
    VekDbTransactionHandle handle, DalmBuffer query, DalmBuffer positional, DalmBuffer named,
    DalmCallStatus* status);

// graph_query(query: string, positional: sequence<FfiPropValue> = [], named: optional<map<string,
//     FfiPropValue>> = absent) -> FfiQueryResult | FfiVekError
//
// Runs a graph `MATCH` query inside this transaction. See
// the engine's `graph_query`.
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_graph_query(
    VekDbTransactionHandle handle, DalmBuffer query, DalmBuffer positional, DalmBuffer named,
    DalmCallStatus* status);

// create_table(schema: FfiTableSchema) -> bool | FfiVekError
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbtransaction_create_table(
    VekDbTransactionHandle handle, DalmBuffer schema, DalmCallStatus* status);

// ensure_table(schema: FfiTableSchema) -> nothing | FfiVekError
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbtransaction_ensure_table(
    VekDbTransactionHandle handle, DalmBuffer schema, DalmCallStatus* status);

// drop_table(name: string) -> bool | FfiVekError
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbtransaction_drop_table(
    VekDbTransactionHandle handle, DalmBuffer name, DalmCallStatus* status);

// insert(table: string, values: map<string, FfiPropValue>) -> FfiPropValue | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_insert(
    VekDbTransactionHandle handle, DalmBuffer table, DalmBuffer values, DalmCallStatus* status);

// upsert(table: string, values: map<string, FfiPropValue>) -> FfiPropValue | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_upsert(
    VekDbTransactionHandle handle, DalmBuffer table, DalmBuffer values, DalmCallStatus* status);

// insert_many(table: string, rows: sequence<map<string,
//     FfiPropValue>>) -> sequence<FfiPropValue> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_insert_many(
    VekDbTransactionHandle handle, DalmBuffer table, DalmBuffer rows, DalmCallStatus* status);

// upsert_many(table: string, rows: sequence<map<string,
//     FfiPropValue>>) -> sequence<FfiPropValue> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_upsert_many(
    VekDbTransactionHandle handle, DalmBuffer table, DalmBuffer rows, DalmCallStatus* status);

// update_rows(table: string, query: FfiQuery, set: map<string, FfiPropValue>) -> u64 | FfiVekError
VEKDB_API uint64_t pontix_vekdb_ffi_fn_method_vekdbtransaction_update_rows(
    VekDbTransactionHandle handle, DalmBuffer table, DalmBuffer query, DalmBuffer set,
    DalmCallStatus* status);

// delete_rows(table: string, query: FfiQuery) -> u64 | FfiVekError
VEKDB_API uint64_t pontix_vekdb_ffi_fn_method_vekdbtransaction_delete_rows(
    VekDbTransactionHandle handle, DalmBuffer table, DalmBuffer query, DalmCallStatus* status);

// get_row(table: string, pk: FfiPropValue) -> optional<FfiRow> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_get_row(
    VekDbTransactionHandle handle, DalmBuffer table, DalmBuffer pk, DalmCallStatus* status);

// select(table: string, query: FfiQuery) -> sequence<FfiRow> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_select(
    VekDbTransactionHandle handle, DalmBuffer table, DalmBuffer query, DalmCallStatus* status);

// count(table: string, query: FfiQuery) -> u64 | FfiVekError
VEKDB_API uint64_t pontix_vekdb_ffi_fn_method_vekdbtransaction_count(
    VekDbTransactionHandle handle, DalmBuffer table, DalmBuffer query, DalmCallStatus* status);

// create_node(label: string, properties: map<string, FfiPropValue>) -> u64 | FfiVekError
VEKDB_API uint64_t pontix_vekdb_ffi_fn_method_vekdbtransaction_create_node(
    VekDbTransactionHandle handle, DalmBuffer label, DalmBuffer properties, DalmCallStatus* status);

// create_edge(from: u64, edge_type: string, to: u64, properties: map<string,
//     FfiPropValue>) -> u64 | FfiVekError
VEKDB_API uint64_t pontix_vekdb_ffi_fn_method_vekdbtransaction_create_edge(
    VekDbTransactionHandle handle, uint64_t from, DalmBuffer edge_type, uint64_t to,
    DalmBuffer properties, DalmCallStatus* status);

// create_nodes_bulk(nodes: sequence<FfiNodeInput>) -> sequence<u64> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_create_nodes_bulk(
    VekDbTransactionHandle handle, DalmBuffer nodes, DalmCallStatus* status);

// create_edges_bulk(edges: sequence<FfiEdgeInput>) -> sequence<u64> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_create_edges_bulk(
    VekDbTransactionHandle handle, DalmBuffer edges, DalmCallStatus* status);

// get_node(id: u64) -> optional<FfiNodeRecord> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_get_node(
    VekDbTransactionHandle handle, uint64_t id, DalmCallStatus* status);

// get_edge(id: u64) -> optional<FfiEdgeRecord> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_get_edge(
    VekDbTransactionHandle handle, uint64_t id, DalmCallStatus* status);

// update_node_properties(id: u64, set: map<string, FfiPropValue>,
//     unset: sequence<string>) -> nothing | FfiVekError
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbtransaction_update_node_properties(
    VekDbTransactionHandle handle, uint64_t id, DalmBuffer set, DalmBuffer unset,
    DalmCallStatus* status);

// update_edge_properties(id: u64, set: map<string, FfiPropValue>,
//     unset: sequence<string>) -> nothing | FfiVekError
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbtransaction_update_edge_properties(
    VekDbTransactionHandle handle, uint64_t id, DalmBuffer set, DalmBuffer unset,
    DalmCallStatus* status);

// delete_node(id: u64) -> nothing | FfiVekError
VEKDB_API void pontix_vekdb_ffi_fn_method_vekdbtransaction_delete_node(
    VekDbTransactionHandle handle, uint64_t id, DalmCallStatus* status);

// delete_edge(id: u64) -> bool | FfiVekError
VEKDB_API int8_t pontix_vekdb_ffi_fn_method_vekdbtransaction_delete_edge(
    VekDbTransactionHandle handle, uint64_t id, DalmCallStatus* status);

// nodes_by_label(label: string) -> sequence<u64> | FfiVekError
//
// Ids of every node with `label` (including ones created in this transaction).
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_nodes_by_label(
    VekDbTransactionHandle handle, DalmBuffer label, DalmCallStatus* status);

// find_nodes(label: string, property: string, value: FfiPropValue) -> sequence<u64> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_find_nodes(
    VekDbTransactionHandle handle, DalmBuffer label, DalmBuffer property, DalmBuffer value,
    DalmCallStatus* status);

// neighbors(node: u64, direction: FfiDirection,
//     edge_type: optional<string>) -> sequence<FfiTypedNeighbor> | FfiVekError
VEKDB_API DalmBuffer pontix_vekdb_ffi_fn_method_vekdbtransaction_neighbors(
    VekDbTransactionHandle handle, uint64_t node, DalmBuffer direction, DalmBuffer edge_type,
    DalmCallStatus* status);

// ---- Checksums of the description records of the constructors and methods ----

VEKDB_API uint16_t pontix_vekdb_ffi_checksum_constructor_vekdbengine_in_memory(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_constructor_vekdbengine_open(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_constructor_vekdbengine_open_with_options(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_backup(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_begin_transaction(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_close(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_compact(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_is_closed(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_stats(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_verify_integrity(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_sql(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_graph_query(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_aggregate(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_count(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_delete_rows(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_get_row(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_insert(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_insert_many(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_select(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_update_rows(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_upsert(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_upsert_many(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_create_index(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_create_table(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_drop_index(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_drop_table(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_ensure_table(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_list_tables(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_table_schema(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_cascade_delete(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_count_nodes(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_create_edge(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_create_edges_bulk(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_create_node(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_create_node_index(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_create_nodes_bulk(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_degree(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_delete_edge(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_delete_node(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_drop_node_index(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_find_nodes(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_find_shortest_path(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_find_weighted_path(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_get_edge(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_get_node(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_list_node_indexes(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_neighbors(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_neighbors_in(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_neighbors_out(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_nodes_by_label(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_rebuild_graph_indexes(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_top_hubs(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_traverse(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_update_edge_properties(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_update_node_properties(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_sync_batch(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_create_fulltext_index(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_create_vector_index(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_drop_fulltext_index(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_drop_vector_index(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_list_fulltext_indexes(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_list_vector_indexes(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_search_text(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbengine_search_vector(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_commit(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_rollback(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_is_active(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_sql(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_graph_query(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_create_table(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_ensure_table(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_drop_table(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_insert(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_upsert(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_insert_many(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_upsert_many(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_update_rows(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_delete_rows(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_get_row(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_select(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_count(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_create_node(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_create_edge(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_create_nodes_bulk(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_create_edges_bulk(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_get_node(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_get_edge(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_update_node_properties(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_update_edge_properties(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_delete_node(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_delete_edge(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_nodes_by_label(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_find_nodes(void);
VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_vekdbtransaction_neighbors(void);

// ---- Asynchronous calls (none of this interface's methods is asynchronous) ----

VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_u8(
    DalmFutureHandle handle, DalmFutureContinuation callback, uint64_t callback_data);
VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_u8(DalmFutureHandle handle);
VEKDB_API uint8_t ffi_vekdb_ffi_dalm_future_complete_u8(
    DalmFutureHandle handle, DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalm_future_free_u8(DalmFutureHandle handle);
VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_i8(
    DalmFutureHandle handle, DalmFutureContinuation callback, uint64_t callback_data);
VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_i8(DalmFutureHandle handle);
VEKDB_API int8_t ffi_vekdb_ffi_dalm_future_complete_i8(
    DalmFutureHandle handle, DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalm_future_free_i8(DalmFutureHandle handle);
VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_u16(
    DalmFutureHandle handle, DalmFutureContinuation callback, uint64_t callback_data);
VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_u16(DalmFutureHandle handle);
VEKDB_API uint16_t ffi_vekdb_ffi_dalm_future_complete_u16(
    DalmFutureHandle handle, DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalm_future_free_u16(DalmFutureHandle handle);
VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_i16(
    DalmFutureHandle handle, DalmFutureContinuation callback, uint64_t callback_data);
VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_i16(DalmFutureHandle handle);
VEKDB_API int16_t ffi_vekdb_ffi_dalm_future_complete_i16(
    DalmFutureHandle handle, DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalm_future_free_i16(DalmFutureHandle handle);
VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_u32(
    DalmFutureHandle handle, DalmFutureContinuation callback, uint64_t callback_data);
VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_u32(DalmFutureHandle handle);
VEKDB_API uint32_t ffi_vekdb_ffi_dalm_future_complete_u32(
    DalmFutureHandle handle, DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalm_future_free_u32(DalmFutureHandle handle);
VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_i32(
    DalmFutureHandle handle, DalmFutureContinuation callback, uint64_t callback_data);
VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_i32(DalmFutureHandle handle);
VEKDB_API int32_t ffi_vekdb_ffi_dalm_future_complete_i32(
    DalmFutureHandle handle, DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalm_future_free_i32(DalmFutureHandle handle);
VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_u64(
    DalmFutureHandle handle, DalmFutureContinuation callback, uint64_t callback_data);
VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_u64(DalmFutureHandle handle);
VEKDB_API uint64_t ffi_vekdb_ffi_dalm_future_complete_u64(
    DalmFutureHandle handle, DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalm_future_free_u64(DalmFutureHandle handle);
VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_i64(
    DalmFutureHandle handle, DalmFutureContinuation callback, uint64_t callback_data);
VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_i64(DalmFutureHandle handle);
VEKDB_API int64_t ffi_vekdb_ffi_dalm_future_complete_i64(
    DalmFutureHandle handle, DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalm_future_free_i64(DalmFutureHandle handle);
VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_f32(
    DalmFutureHandle handle, DalmFutureContinuation callback, uint64_t callback_data);
VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_f32(DalmFutureHandle handle);
VEKDB_API float ffi_vekdb_ffi_dalm_future_complete_f32(
    DalmFutureHandle handle, DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalm_future_free_f32(DalmFutureHandle handle);
VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_f64(
    DalmFutureHandle handle, DalmFutureContinuation callback, uint64_t callback_data);
VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_f64(DalmFutureHandle handle);
VEKDB_API double ffi_vekdb_ffi_dalm_future_complete_f64(
    DalmFutureHandle handle, DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalm_future_free_f64(DalmFutureHandle handle);
VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_dalm_buffer(
    DalmFutureHandle handle, DalmFutureContinuation callback, uint64_t callback_data);
VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_dalm_buffer(DalmFutureHandle handle);
VEKDB_API DalmBuffer ffi_vekdb_ffi_dalm_future_complete_dalm_buffer(
    DalmFutureHandle handle, DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalm_future_free_dalm_buffer(DalmFutureHandle handle);
VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_void(
    DalmFutureHandle handle, DalmFutureContinuation callback, uint64_t callback_data);
VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_void(DalmFutureHandle handle);
VEKDB_API void ffi_vekdb_ffi_dalm_future_complete_void(
    DalmFutureHandle handle, DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalm_future_free_void(DalmFutureHandle handle);

// ---- Description records ----

VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_CONSTRUCTOR_VEKDBENGINE_IN_MEMORY[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_CONSTRUCTOR_VEKDBENGINE_OPEN[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_CONSTRUCTOR_VEKDBENGINE_OPEN_WITH_OPTIONS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_BACKUP[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_BEGIN_TRANSACTION[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_CLOSE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_COMPACT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_IS_CLOSED[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_STATS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_VERIFY_INTEGRITY[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_SQL[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_GRAPH_QUERY[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_AGGREGATE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_COUNT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_DELETE_ROWS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_GET_ROW[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_INSERT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_INSERT_MANY[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_SELECT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_UPDATE_ROWS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_UPSERT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_UPSERT_MANY[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_CREATE_INDEX[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_CREATE_TABLE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_DROP_INDEX[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_DROP_TABLE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_ENSURE_TABLE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_LIST_TABLES[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_TABLE_SCHEMA[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_CASCADE_DELETE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_COUNT_NODES[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_CREATE_EDGE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_CREATE_EDGES_BULK[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_CREATE_NODE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_CREATE_NODE_INDEX[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_CREATE_NODES_BULK[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_DEGREE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_DELETE_EDGE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_DELETE_NODE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_DROP_NODE_INDEX[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_FIND_NODES[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_FIND_SHORTEST_PATH[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_FIND_WEIGHTED_PATH[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_GET_EDGE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_GET_NODE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_LIST_NODE_INDEXES[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_NEIGHBORS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_NEIGHBORS_IN[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_NEIGHBORS_OUT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_NODES_BY_LABEL[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_REBUILD_GRAPH_INDEXES[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_TOP_HUBS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_TRAVERSE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_UPDATE_EDGE_PROPERTIES[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_UPDATE_NODE_PROPERTIES[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_SYNC_BATCH[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_CREATE_FULLTEXT_INDEX[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_CREATE_VECTOR_INDEX[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_DROP_FULLTEXT_INDEX[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_DROP_VECTOR_INDEX[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_LIST_FULLTEXT_INDEXES[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_LIST_VECTOR_INDEXES[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_SEARCH_TEXT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_SEARCH_VECTOR[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_COMMIT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_ROLLBACK[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_IS_ACTIVE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_SQL[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_GRAPH_QUERY[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_CREATE_TABLE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_ENSURE_TABLE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_DROP_TABLE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_INSERT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_UPSERT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_INSERT_MANY[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_UPSERT_MANY[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_UPDATE_ROWS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_DELETE_ROWS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_GET_ROW[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_SELECT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_COUNT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_CREATE_NODE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_CREATE_EDGE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_CREATE_NODES_BULK[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_CREATE_EDGES_BULK[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_GET_NODE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_GET_EDGE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_UPDATE_NODE_PROPERTIES[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_UPDATE_EDGE_PROPERTIES[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_DELETE_NODE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_DELETE_EDGE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_NODES_BY_LABEL[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_FIND_NODES[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_NEIGHBORS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIORDER[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIEXPRNODE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIQUERY[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIAGG[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIAGGREGATEROW[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIROW[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIQUERYRESULT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFICOLUMN[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFITABLESCHEMA[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFINODEINPUT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIEDGEINPUT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFINODERECORD[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIEDGERECORD[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFINEIGHBOR[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFITYPEDNEIGHBOR[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIHUBRECORD[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFITRAVERSALHIT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIPATHSTEP[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIPATHRESULT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIWEIGHTEDPATH[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIPROPERTYINDEX[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFITABLEROWS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFILINKEDEDGEINPUT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFISYNCBATCH[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFISYNCRESULT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFISCOREDROW[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIVECTORINDEXINFO[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFILSMOPTIONS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFITABLECOUNT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFISTORAGESTATS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIDBSTATS[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_RECORD_FFIINTEGRITYREPORT[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_ENUM_FFIPROPVALUE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_ENUM_FFIEXPROP[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_ENUM_FFIAGGFUNC[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_ENUM_FFICOLUMNKIND[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_ENUM_FFIDIRECTION[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_ENUM_FFIVECTORMETRIC[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_ENUM_FFINODEREF[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_ERROR_FFIVEKERROR[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_INTERFACE_VEKDBENGINE[];
VEKDB_API extern const uint8_t PONTIX_META_VEKDB_FFI_INTERFACE_VEKDBTRANSACTION[];
VEKDB_API extern const uint8_t PONTIX_META_NAMESPACE_VEKDB_FFI[];

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VEKDB_H
