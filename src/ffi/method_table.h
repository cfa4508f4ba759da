// The method table: every constructor and method of the exported interface, declared once. From
// these rows alone come the exported C functions and their signatures (exports.cc), the argument
// lifting and result lowering of each (scaffolding.h), the call of its body (a member of
// VekDbEngine or VekDbTransaction in src/engine/, which must take the row's arguments, by value or
// a value or query lifted into core form by rvalue reference, and return BodyResult<result>,
// taking a written result's sink last (see `result` below);
// the exports do not compile where one does not), the description records
// (description_records.cc), the checksum functions and the public C header (c_header.cc).
//
// Row: X(name, NAME, module, result, doc, arguments...)
//   name       the method's name; NAME the same in upper case (it names the description record's
//              data symbol; a compile-time check keeps the two equal)
//   module     the module path (module_path::k...)
//   result     Fallible<T> for a call that can fail with FfiVekError (T = void for no value), or T
//              for one that cannot; an object result is Ref<VekDbEngine> or Ref<VekDbTransaction>;
//              Fallible<Written<T>> is one whose bytes the interface writes from what the body
//              hands its last argument, a ResultSink<T>& (engine/result_sinks.h), the body then
//              returning FfiResult<void> (written.h)
//   doc        the doc text ("" for none), lines separated by "\n"
//   arguments  (name, type) or (name, type, default), in declaration order; the types are those
//              of wire_types.h and engine/records.h (and those of engine/lifted_args.h, lifted
//              straight into core form), the defaults those of description.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ffi_error.h"
#include "engine/object.h"
#include "engine/records.h"
#include "ffi/prop_map_list.h"
#include "ffi/written.h"

namespace vekdb::engine {
// Declared only, so that the table can name the object types in engine::Ref<...> results without
// their definitions. Each row is expanded only where a macro is applied to it.
class VekDbEngine;
// Rows on this object become the transaction's methods; an operation that fails aborts the
// transaction, as its object doc states.
class VekDbTransaction;
}  // namespace vekdb::engine

namespace vekdb::ffi {

// The result of a call that can fail.
template <class T>
struct Fallible {};

// ---- Constructors of VekDbEngine ----

#define VEKDB_FFI_ENGINE_CONSTRUCTORS(X)                                                       \
  X(in_memory, IN_MEMORY, kEngine, Fallible<engine::Ref<engine::VekDbEngine>>,                 \
    "Creates an ephemeral in-memory database instance.")                                       \
  X(open, OPEN, kEngine, Fallible<engine::Ref<engine::VekDbEngine>>,                           \
    "Opens or creates an on-disk single-file database at `path`. Fails with\n"                 \
    "`DatabaseLocked` if another handle or process has it open.",                              \
    (path, std::string))                                                                       \
  X(open_with_options, OPEN_WITH_OPTIONS, kEngine, Fallible<engine::Ref<engine::VekDbEngine>>, \
    "Like [`VekDbEngine::open`], with tuning options for the storage engine.",                 \
    (path, std::string), (options, engine::FfiLsmOptions))

// ---- Methods of VekDbEngine ----

#define VEKDB_FFI_ENGINE_METHODS(X)                                                                \
  /* Lifecycle */                                                                                  \
  X(backup, BACKUP, kEngine, Fallible<void>,                                                       \
    "Writes a consistent, compacted copy of everything committed so far to\n"                      \
    "a new file at `dest` (which must not exist), without blocking readers\n"                      \
    "or writers. On-disk databases only.",                                                         \
    (dest, std::string))                                                                           \
  X(begin_transaction, BEGIN_TRANSACTION, kEngine,                                                 \
    Fallible<engine::Ref<engine::VekDbTransaction>>,                                               \
    "Opens an explicit write transaction. Only one can be open at a time;\n"                       \
    "while it is, writes through the engine itself fail with\n"                                    \
    "`TransactionInProgress` (reads keep working on the last committed state).")                   \
  X(close, CLOSE, kEngine, Fallible<void>,                                                         \
    "Closes the database, releasing its file lock. Every later call fails\n"                       \
    "with `DatabaseClosed`. Idempotent; fails while a transaction is open.")                       \
  X(compact, COMPACT, kEngine, Fallible<void>,                                                     \
    "Reclaims disk space from overwritten and deleted data (on-disk\n"                             \
    "databases only; a no-op in memory).")                                                         \
  X(is_closed, IS_CLOSED, kEngine, bool, "")                                                       \
  X(stats, STATS, kEngine, Fallible<engine::FfiDbStats>,                                           \
    "Node/edge/row counts (by scanning, from one snapshot) plus file-level\n"                      \
    "storage figures for on-disk databases.")                                                      \
  X(verify_integrity, VERIFY_INTEGRITY, kEngine, Fallible<engine::FfiIntegrityReport>,             \
    "Re-reads and checksums every stored byte, failing with `Corruption`\n"                        \
    "on the first damaged structure.")                                                             \
  /* Query languages */                                                                            \
  X(sql, SQL, kEngine, Fallible<Written<engine::FfiQueryResult>>,                                  \
    "Runs one SQL statement ([`vekdb_core::lang::sql`]):\n"                                        \
    "a `SELECT` against a snapshot, anything else in its own atomic write\n"                       \
    "transaction. Parameters: `?`/`?N`/`$N` from `positional`, `:name` from\n"                     \
    "`named`.",                                                                                    \
    (query, std::string), (positional, std::vector<engine::FfiPropValue>, DefaultEmpty),           \
    (named, std::optional<engine::FfiPropMap>, LitNone))                                           \
  X(graph_query, GRAPH_QUERY, kEngine, Fallible<engine::FfiQueryResult>,                           \
    "Runs a graph `MATCH ... RETURN ...` query against a snapshot.\n"                              \
    "Parameters: `$name` from `named`, `$N`/`?` from `positional`.",                               \
    (query, std::string), (positional, std::vector<engine::FfiPropValue>, DefaultEmpty),           \
    (named, std::optional<engine::FfiPropMap>, LitNone))                                           \
  /* Relational rows */                                                                            \
  X(aggregate, AGGREGATE, kEngineRelational, Fallible<std::vector<engine::FfiAggregateRow>>,       \
    "`GROUP BY group_by` aggregates over the rows matching `query`. With no\n"                     \
    "`group_by`, returns exactly one row.",                                                        \
    (table, std::string), (query, engine::FfiQuery), (group_by, std::vector<std::string>),         \
    (aggregates, std::vector<engine::FfiAgg>))                                                     \
  X(count, COUNT, kEngineRelational, Fallible<std::uint64_t>, "", (table, std::string),            \
    (query, engine::FfiQuery))                                                                     \
  X(delete_rows, DELETE_ROWS, kEngineRelational, Fallible<std::uint64_t>,                          \
    "Deletes every row matching `query`; returns how many were removed.", (table, std::string),    \
    (query, engine::FfiQuery))                                                                     \
  X(get_row, GET_ROW, kEngineRelational, Fallible<Written<std::optional<engine::FfiRow>>>, "",     \
    (table, engine::TextArg), (pk, engine::LiftedPropValue))                                       \
  X(insert, INSERT, kEngineRelational, Fallible<engine::FfiPropValue>,                             \
    "Inserts a row; returns its primary key (generated for auto-increment\n"                       \
    "tables). Fails with `DuplicateKey` if the key is taken.",                                     \
    (table, std::string), (values, engine::LiftedPropMap))                                         \
  X(insert_many, INSERT_MANY, kEngineRelational,                                                   \
    Fallible<Written<std::vector<engine::FfiPropValue>>>, "", (table, std::string),                \
    (rows, engine::PropMapRows))                                                                   \
  X(select, SELECT, kEngineRelational, Fallible<Written<std::vector<engine::FfiRow>>>, "",         \
    (table, engine::TextArg), (query, engine::LiftedQuery))                                        \
  X(update_rows, UPDATE_ROWS, kEngineRelational, Fallible<std::uint64_t>,                          \
    "Sets the columns in `set` on every row matching `query`; returns how\n"                       \
    "many rows changed.",                                                                          \
    (table, std::string), (query, engine::FfiQuery), (set, engine::FfiPropMap))                    \
  X(upsert, UPSERT, kEngineRelational, Fallible<engine::FfiPropValue>,                             \
    "Inserts a row or replaces the one with the same primary key.", (table, std::string),          \
    (values, engine::LiftedPropMap))                                                               \
  X(upsert_many, UPSERT_MANY, kEngineRelational,                                                   \
    Fallible<Written<std::vector<engine::FfiPropValue>>>, "", (table, std::string),                \
    (rows, engine::PropMapRows))                                                                   \
  /* Relational tables and indexes */                                                              \
  X(create_index, CREATE_INDEX, kEngineRelational, Fallible<void>,                                 \
    "Adds a (backfilled) secondary index.", (table, std::string), (column, std::string))           \
  X(create_table, CREATE_TABLE, kEngineRelational, Fallible<bool>,                                 \
    "Registers a table. Returns `false` if an identical definition already\n"                      \
    "exists; fails if a different one does (use `ensure_table` to migrate).",                      \
    (schema, engine::FfiTableSchema))                                                              \
  X(drop_index, DROP_INDEX, kEngineRelational, Fallible<void>, "", (table, std::string),           \
    (column, std::string))                                                                         \
  X(drop_table, DROP_TABLE, kEngineRelational, Fallible<bool>,                                     \
    "Deletes a table and all its rows; returns whether it existed.", (name, std::string))          \
  X(ensure_table, ENSURE_TABLE, kEngineRelational, Fallible<void>,                                 \
    "Creates the table, or migrates the existing one to `schema` (columns,\n"                      \
    "constraints and indexes; existing rows are backfilled/validated).",                           \
    (schema, engine::FfiTableSchema))                                                              \
  X(list_tables, LIST_TABLES, kEngineRelational, Fallible<std::vector<engine::FfiTableSchema>>,    \
    "")                                                                                            \
  X(table_schema, TABLE_SCHEMA, kEngineRelational,                                                 \
    Fallible<std::optional<engine::FfiTableSchema>>, "", (name, std::string))                      \
  /* Graph */                                                                                      \
  X(cascade_delete, CASCADE_DELETE, kEngineGraph, Fallible<std::vector<std::uint64_t>>,            \
    "Recursively cascade-deletes `root` and all descendants reachable via "                        \
    "`containment_edge`.",                                                                         \
    (root, std::uint64_t), (containment_edge, std::string))                                        \
  X(count_nodes, COUNT_NODES, kEngineGraph, Fallible<std::uint64_t>,                               \
    "Number of nodes with `label`.", (label, std::string))                                         \
  X(create_edge, CREATE_EDGE, kEngineGraph, Fallible<std::uint64_t>,                               \
    "Creates a directed edge between two existing nodes.", (from, std::uint64_t),                  \
    (edge_type, std::string), (to, std::uint64_t), (properties, engine::FfiPropMap))               \
  X(create_edges_bulk, CREATE_EDGES_BULK, kEngineGraph, Fallible<std::vector<std::uint64_t>>,      \
    "Creates multiple edges in a single atomic transaction.",                                      \
    (edges, std::vector<engine::FfiEdgeInput>))                                                    \
  X(create_node, CREATE_NODE, kEngineGraph, Fallible<std::uint64_t>,                               \
    "Creates a single graph node with the given label and properties.", (label, std::string),      \
    (properties, engine::FfiPropMap))                                                              \
  X(create_node_index, CREATE_NODE_INDEX, kEngineGraph, Fallible<bool>,                            \
    "Indexes `property` of nodes with `label` (backfilled immediately;\n"                          \
    "only Int/Str values are indexed). Returns `false` if it already existed.",                    \
    (label, std::string), (property, std::string))                                                 \
  X(create_nodes_bulk, CREATE_NODES_BULK, kEngineGraph, Fallible<std::vector<std::uint64_t>>,      \
    "Creates multiple nodes in a single atomic transaction.",                                      \
    (nodes, std::vector<engine::FfiNodeInput>))                                                    \
  X(degree, DEGREE, kEngineGraph, Fallible<std::uint64_t>,                                         \
    "Number of edges at `node` in `direction` (optionally of one type).", (node, std::uint64_t),   \
    (direction, engine::FfiDirection), (edge_type, std::optional<std::string>))                    \
  X(delete_edge, DELETE_EDGE, kEngineGraph, Fallible<bool>,                                        \
    "Deletes one edge; returns whether it existed.", (id, std::uint64_t))                          \
  X(delete_node, DELETE_NODE, kEngineGraph, Fallible<void>,                                        \
    "Deletes a node and all incident edges atomically.", (id, std::uint64_t))                      \
  X(drop_node_index, DROP_NODE_INDEX, kEngineGraph, Fallible<bool>, "", (label, std::string),      \
    (property, std::string))                                                                       \
  X(find_nodes, FIND_NODES, kEngineGraph, Fallible<std::vector<std::uint64_t>>,                    \
    "Ids of nodes with `label` whose `property` equals `value`, ascending.\n"                      \
    "A lookup when the property is indexed (`create_node_index`), else a\n"                        \
    "scan of the label's nodes.",                                                                  \
    (label, std::string), (property, std::string), (value, engine::FfiPropValue))                  \
  X(find_shortest_path, FIND_SHORTEST_PATH, kEngineGraph,                                          \
    Fallible<std::optional<engine::FfiPathResult>>,                                                \
    "Computes the unweighted shortest path between `start` and `target` using BFS.",               \
    (start, std::uint64_t), (target, std::uint64_t), (direction, engine::FfiDirection),            \
    (edge_types, std::optional<std::vector<std::string>>))                                         \
  X(find_weighted_path, FIND_WEIGHTED_PATH, kEngineGraph,                                          \
    Fallible<std::optional<engine::FfiWeightedPath>>,                                              \
    "Lowest-cost path (Dijkstra): each edge costs its numeric\n"                                   \
    "`weight_property`, or `default_weight` when it has none. Weights must\n"                      \
    "be non-negative.",                                                                            \
    (start, std::uint64_t), (target, std::uint64_t), (direction, engine::FfiDirection),            \
    (edge_types, std::optional<std::vector<std::string>>), (weight_property, std::string),         \
    (default_weight, double))                                                                      \
  X(get_edge, GET_EDGE, kEngineGraph, Fallible<std::optional<engine::FfiEdgeRecord>>,              \
    "Retrieves an edge by its numeric ID.", (id, std::uint64_t))                                   \
  X(get_node, GET_NODE, kEngineGraph, Fallible<std::optional<engine::FfiNodeRecord>>,              \
    "Retrieves a node by its numeric ID.", (id, std::uint64_t))                                    \
  X(list_node_indexes, LIST_NODE_INDEXES, kEngineGraph,                                            \
    Fallible<std::vector<engine::FfiPropertyIndex>>, "")                                           \
  X(neighbors, NEIGHBORS, kEngineGraph, Fallible<std::vector<engine::FfiTypedNeighbor>>,           \
    "Neighbors of `node` in `direction`, over every edge type unless\n"                            \
    "`edge_type` is given.",                                                                       \
    (node, std::uint64_t), (direction, engine::FfiDirection),                                      \
    (edge_type, std::optional<std::string>))                                                       \
  X(neighbors_in, NEIGHBORS_IN, kEngineGraph, Fallible<std::vector<engine::FfiNeighbor>>,          \
    "Returns incoming neighbors for `node` along edges of type `edge_type`.",                      \
    (node, std::uint64_t), (edge_type, std::string))                                               \
  X(neighbors_out, NEIGHBORS_OUT, kEngineGraph, Fallible<std::vector<engine::FfiNeighbor>>,        \
    "Returns outgoing neighbors for `node` along edges of type `edge_type`.",                      \
    (node, std::uint64_t), (edge_type, std::string))                                               \
  X(nodes_by_label, NODES_BY_LABEL, kEngineGraph, Fallible<std::vector<std::uint64_t>>,            \
    "Ids of every node with `label`, ascending.", (label, std::string))                            \
  X(rebuild_graph_indexes, REBUILD_GRAPH_INDEXES, kEngineGraph, Fallible<void>,                    \
    "Rebuilds every graph index. Only needed once for databases created\n"                         \
    "by versions without graph indexes (lookups work without it, but scan).")                      \
  X(top_hubs, TOP_HUBS, kEngineGraph, Fallible<std::vector<engine::FfiHubRecord>>,                 \
    "Finds the top `k` hub nodes by degree centrality, optionally filtered by node label.",        \
    (k, std::uint32_t), (direction, engine::FfiDirection),                                         \
    (edge_type, std::optional<std::string>))                                                       \
  X(traverse, TRAVERSE, kEngineGraph, Fallible<std::vector<engine::FfiTraversalHit>>,              \
    "Breadth-first traversal from `start` up to `max_depth` hops. Returns\n"                       \
    "`start` itself first (depth 0). `edge_types` restricts which edges are\n"                     \
    "followed; `node_label` only visits (and expands) nodes with that label.",                     \
    (start, std::uint64_t), (direction, engine::FfiDirection), (max_depth, std::uint32_t),         \
    (edge_types, std::optional<std::vector<std::string>>),                                         \
    (node_label, std::optional<std::string>))                                                      \
  X(update_edge_properties, UPDATE_EDGE_PROPERTIES, kEngineGraph, Fallible<void>,                  \
    "See [`VekDbEngine::update_node_properties`].", (id, std::uint64_t),                           \
    (set, engine::FfiPropMap), (unset, std::vector<std::string>))                                  \
  X(update_node_properties, UPDATE_NODE_PROPERTIES, kEngineGraph, Fallible<void>,                  \
    "Replaces/adds the properties in `set` and removes those named in\n"                           \
    "`unset`, atomically. Fails with `NotFound` if the node doesn't exist.",                       \
    (id, std::uint64_t), (set, engine::FfiPropMap), (unset, std::vector<std::string>))             \
  X(sync_batch, SYNC_BATCH, kEngineGraph, Fallible<engine::FfiSyncResult>,                         \
    "Ingests graph nodes, edges and relational rows (upserted by primary\n"                        \
    "key) in a single atomic transaction.",                                                        \
    (batch, engine::FfiSyncBatch))                                                                 \
  /* Search */                                                                                     \
  X(create_fulltext_index, CREATE_FULLTEXT_INDEX, kEngineSearch, Fallible<bool>,                   \
    "Builds a full-text (BM25) index over a text column, backfilling\n"                            \
    "existing rows; `false` if it already exists.",                                                \
    (table, std::string), (column, std::string))                                                   \
  X(create_vector_index, CREATE_VECTOR_INDEX, kEngineSearch, Fallible<bool>,                       \
    "Builds an approximate (HNSW) vector index over a list/bytes embedding\n"                      \
    "column for `metric`, backfilling existing rows; `false` if the column\n"                      \
    "already has one.",                                                                            \
    (table, std::string), (column, std::string), (metric, engine::FfiVectorMetric),                \
    (m, std::uint32_t, LitInt<16>), (ef_construction, std::uint32_t, LitInt<200>))                 \
  X(drop_fulltext_index, DROP_FULLTEXT_INDEX, kEngineSearch, Fallible<bool>, "",                   \
    (table, std::string), (column, std::string))                                                   \
  X(drop_vector_index, DROP_VECTOR_INDEX, kEngineSearch, Fallible<bool>, "", (table, std::string), \
    (column, std::string))                                                                         \
  X(list_fulltext_indexes, LIST_FULLTEXT_INDEXES, kEngineSearch,                                   \
    Fallible<std::vector<std::string>>, "", (table, std::string))                                  \
  X(list_vector_indexes, LIST_VECTOR_INDEXES, kEngineSearch,                                       \
    Fallible<std::vector<engine::FfiVectorIndexInfo>>, "", (table, std::string))                   \
  X(search_text, SEARCH_TEXT, kEngineSearch, Fallible<Written<std::vector<engine::FfiScoredRow>>>, \
    "Up to `limit` rows whose `column` best matches `query` (BM25).\n"                             \
    "`word*` is a prefix match; `match_all` requires every word.",                                 \
    (table, std::string), (column, std::string), (query, std::string), (limit, std::uint32_t),     \
    (match_all, bool, LitBool<false>), (filter, std::vector<engine::FfiExprNode>, LitEmptySeq))    \
  X(search_vector, SEARCH_VECTOR, kEngineSearch,                                                   \
    Fallible<Written<std::vector<engine::FfiScoredRow>>>,                                          \
    "The `limit` rows whose embedding in `column` (a list of numbers, or\n"                        \
    "bytes of little-endian f32s) is nearest to `vector`. Uses the column's\n"                     \
    "vector index when it has one for `metric` (approximate; `ef_search`\n"                        \
    "trades speed for recall), unless `exact` forces a full scan.",                                \
    (table, std::string), (column, std::string), (vector, std::vector<float>),                     \
    (limit, std::uint32_t), (metric, engine::FfiVectorMetric),                                     \
    (filter, std::vector<engine::FfiExprNode>, LitEmptySeq), (exact, bool, LitBool<false>),        \
    (ef_search, std::optional<std::uint32_t>, LitNone))

// ---- Methods of VekDbTransaction ----

#define VEKDB_FFI_TRANSACTION_METHODS(X)                                                           \
  X(commit, COMMIT, kTransaction, Fallible<void>,                                                  \
    "Makes every write of this transaction durable and visible atomically.")                       \
  X(rollback, ROLLBACK, kTransaction, Fallible<void>, "Discards every write of this transaction.") \
  X(is_active, IS_ACTIVE, kTransaction, bool,                                                      \
    "Whether the transaction is still open (not committed or rolled back).")                       \
  X(sql, SQL, kTransaction, Fallible<Written<engine::FfiQueryResult>>,                             \
    "Runs one SQL statement inside this transaction (it sees the\n"                                \
    "transaction's own writes). See `VekDbEngine::sql`.",                                          \
    (query, std::string), (positional, std::vector<engine::FfiPropValue>, LitEmptySeq),            \
    (named, std::optional<engine::FfiPropMap>, LitNone))                                           \
  X(graph_query, GRAPH_QUERY, kTransaction, Fallible<engine::FfiQueryResult>,                      \
    "Runs a graph `MATCH` query inside this transaction. See\n"                                    \
    "`VekDbEngine::graph_query`.",                                                                 \
    (query, std::string), (positional, std::vector<engine::FfiPropValue>, LitEmptySeq),            \
    (named, std::optional<engine::FfiPropMap>, LitNone))                                           \
  X(create_table, CREATE_TABLE, kTransaction, Fallible<bool>, "",                                  \
    (schema, engine::FfiTableSchema))                                                              \
  X(ensure_table, ENSURE_TABLE, kTransaction, Fallible<void>, "",                                  \
    (schema, engine::FfiTableSchema))                                                              \
  X(drop_table, DROP_TABLE, kTransaction, Fallible<bool>, "", (name, std::string))                 \
  X(insert, INSERT, kTransaction, Fallible<engine::FfiPropValue>, "", (table, std::string),        \
    (values, engine::LiftedPropMap))                                                               \
  X(upsert, UPSERT, kTransaction, Fallible<engine::FfiPropValue>, "", (table, std::string),        \
    (values, engine::LiftedPropMap))                                                               \
  X(insert_many, INSERT_MANY, kTransaction, Fallible<Written<std::vector<engine::FfiPropValue>>>,  \
    "", (table, std::string), (rows, engine::PropMapRows))                                         \
  X(upsert_many, UPSERT_MANY, kTransaction, Fallible<Written<std::vector<engine::FfiPropValue>>>,  \
    "", (table, std::string), (rows, engine::PropMapRows))                                         \
  X(update_rows, UPDATE_ROWS, kTransaction, Fallible<std::uint64_t>, "", (table, std::string),     \
    (query, engine::FfiQuery), (set, engine::FfiPropMap))                                          \
  X(delete_rows, DELETE_ROWS, kTransaction, Fallible<std::uint64_t>, "", (table, std::string),     \
    (query, engine::FfiQuery))                                                                     \
  X(get_row, GET_ROW, kTransaction, Fallible<Written<std::optional<engine::FfiRow>>>, "",          \
    (table, std::string), (pk, engine::LiftedPropValue))                                           \
  X(select, SELECT, kTransaction, Fallible<Written<std::vector<engine::FfiRow>>>, "",              \
    (table, std::string), (query, engine::FfiQuery))                                               \
  X(count, COUNT, kTransaction, Fallible<std::uint64_t>, "", (table, std::string),                 \
    (query, engine::FfiQuery))                                                                     \
  X(create_node, CREATE_NODE, kTransaction, Fallible<std::uint64_t>, "", (label, std::string),     \
    (properties, engine::FfiPropMap))                                                              \
  X(create_edge, CREATE_EDGE, kTransaction, Fallible<std::uint64_t>, "", (from, std::uint64_t),    \
    (edge_type, std::string), (to, std::uint64_t), (properties, engine::FfiPropMap))               \
  X(create_nodes_bulk, CREATE_NODES_BULK, kTransaction, Fallible<std::vector<std::uint64_t>>, "",  \
    (nodes, std::vector<engine::FfiNodeInput>))                                                    \
  X(create_edges_bulk, CREATE_EDGES_BULK, kTransaction, Fallible<std::vector<std::uint64_t>>, "",  \
    (edges, std::vector<engine::FfiEdgeInput>))                                                    \
  X(get_node, GET_NODE, kTransaction, Fallible<std::optional<engine::FfiNodeRecord>>, "",          \
    (id, std::uint64_t))                                                                           \
  X(get_edge, GET_EDGE, kTransaction, Fallible<std::optional<engine::FfiEdgeRecord>>, "",          \
    (id, std::uint64_t))                                                                           \
  X(update_node_properties, UPDATE_NODE_PROPERTIES, kTransaction, Fallible<void>, "",              \
    (id, std::uint64_t), (set, engine::FfiPropMap), (unset, std::vector<std::string>))             \
  X(update_edge_properties, UPDATE_EDGE_PROPERTIES, kTransaction, Fallible<void>, "",              \
    (id, std::uint64_t), (set, engine::FfiPropMap), (unset, std::vector<std::string>))             \
  X(delete_node, DELETE_NODE, kTransaction, Fallible<void>, "", (id, std::uint64_t))               \
  X(delete_edge, DELETE_EDGE, kTransaction, Fallible<bool>, "", (id, std::uint64_t))               \
  X(nodes_by_label, NODES_BY_LABEL, kTransaction, Fallible<std::vector<std::uint64_t>>,            \
    "Ids of every node with `label` (including ones created in this transaction).",                \
    (label, std::string))                                                                          \
  X(find_nodes, FIND_NODES, kTransaction, Fallible<std::vector<std::uint64_t>>, "",                \
    (label, std::string), (property, std::string), (value, engine::FfiPropValue))                  \
  X(neighbors, NEIGHBORS, kTransaction, Fallible<std::vector<engine::FfiTypedNeighbor>>, "",       \
    (node, std::uint64_t), (direction, engine::FfiDirection),                                      \
    (edge_type, std::optional<std::string>))

// ---- What the bodies return ----

// What a body gives for a row's result: FfiResult<T> for Fallible<T>, else T itself. A written
// result's body returns FfiResult<void>, and the scaffolding makes the FfiResult<Written<T>> from
// the bytes its writer wrote.
template <class R>
struct BodyResultOf {
  using Type = R;
};
// Maps every fallible row to engine::FfiResult of its value type: Fallible<std::uint64_t> gives
// FfiResult<std::uint64_t>, Fallible<void> gives FfiResult<void>, and Fallible<Written<X>> gives
// FfiResult<Written<X>>, the value the scaffolding makes from the written bytes. Rows that cannot
// fail, such as is_closed and is_active with bool, keep the primary template, so their bodies
// return bool directly.
template <class T>
struct BodyResultOf<Fallible<T>> {
  using Type = engine::FfiResult<T>;
};
// The return type every body must have for its row; a body that returns anything else does not
// satisfy the exports, so the mismatch shows up at compile time.
template <class R>
using BodyResult = typename BodyResultOf<R>::Type;

}  // namespace vekdb::ffi
