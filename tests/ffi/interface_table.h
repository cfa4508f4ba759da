// The interface as the tests expect it, written out independently of the library's own method
// table: every constructor and method with its module, arguments, result and doc text, and the
// records and enums with their modules. The tests derive from it the export names and the exact
// bytes of every description record.
//
// Types: u32 u64 f32 f64 bool string, opt<T>, seq<T>, map (string to FfiPropValue), R:Name (a
// record), E:Name (an enum), O:Name (an object). Results: "!T" can fail with FfiVekError ("!" for
// no value); "T" cannot fail. Defaults after '=': empty (the type's own), [], None, false, true, or
// an integer.
#pragma once

#include <string_view>

namespace vekdb::ffi::testing {

// Which object a callable belongs to. Constructor rows create an object rather than act on one,
// and all three here return !O:VekDbEngine. Engine rows are methods of VekDbEngine and Transaction
// rows are methods of VekDbTransaction. The owner and the name together match an export: the
// Engine row neighbors is the one the scaffolding tests call as
// pontix_vekdb_ffi_fn_method_vekdbengine_neighbors. The Transaction row find_nodes is the one they
// call as pontix_vekdb_ffi_fn_method_vekdbtransaction_find_nodes.
enum class Owner { Constructor, Engine, Transaction };

// One row per exported constructor or method, written in the small notation described at the top
// of the file. Every field is a view of a string literal, so the whole table can be a constexpr
// array. A row whose text differs from the library's by a single character, including a newline
// inside doc, is a mismatch.
struct ExpectedCallable {
  // Chooses the object the call belongs to. It is independent of module, since the Engine rows
  // alone span four modules.
  Owner owner;
  // The module path in the library's sources, one of the k* constants below. It does not name the
  // object: Engine rows sit in kEng, kRel, kGraph and kSearch, while every Transaction row uses
  // kTxn and every Constructor row uses kEng.
  std::string_view module;
  // The bare callable name. It is not unique across owners: sql, graph_query, insert, get_node,
  // neighbors and many more appear once for Engine and again for Transaction. Only owner and name
  // together identify a row.
  std::string_view name;
  // Empty when there are no arguments, as for in_memory. A type may itself contain a colon, as in
  // metric:E:FfiVectorMetric, so the name ends at the first ':' and the type runs to '=' or to the
  // end of the entry. Types nest, as in edge_types:opt<seq<string>>. Example: create_vector_index
  // has five arguments, and the last two default to the integers 16 and 200. The same default is
  // spelled two ways: Engine sql gives positional =empty, while Transaction sql gives it =[].
  std::string_view args;  // "name:type[=default]; ..."
  // Only two rows lack the leading '!': Engine is_closed and Transaction is_active, both plain
  // bool. backup, close, commit, rollback and others are the bare '!', a fallible call with no
  // value. The constructors and begin_transaction return an object, written O:Name.
  std::string_view result;
  // Empty when the callable has no doc text. Lines are joined with '\n' and keep the library's
  // source wording, with backticked names, [`VekDbEngine::open`]-style links and vekdb_core. The
  // header test requires that neither '::' nor vekdb_core appear in the rendered C header, so
  // these texts cannot reach it word for word.
  std::string_view doc;
};

// Module of the three constructors and of the engine's general methods, such as backup, close,
// stats, sql and graph_query.
inline constexpr std::string_view kEng = "vekdb_ffi::engine";
// Module of the engine's table methods: rows, aggregates, schemas and secondary indexes.
inline constexpr std::string_view kRel = "vekdb_ffi::engine::relational";
// Module of the engine's graph methods: nodes, edges, node indexes, neighbors, traversal, paths
// and sync_batch.
inline constexpr std::string_view kGraph = "vekdb_ffi::engine::graph";
// Module of the engine's full-text and vector index methods and their searches.
inline constexpr std::string_view kSearch = "vekdb_ffi::engine::search";
// Module of every Transaction row. Unlike the other four, it is not nested under
// vekdb_ffi::engine.
inline constexpr std::string_view kTxn = "vekdb_ffi::transaction";

// The owners are spelled bare in the table only: the enumerator Engine would clash with the
// Engine class of ffi_engine.h in a file that includes both.
namespace callables {
using enum Owner;

// Rows are grouped by owner and module: the constructors, then the engine's general, relational,
// graph and search methods, then the transaction's. Defaults occur only in sql, graph_query,
// create_vector_index, search_text and search_vector, and always on the trailing arguments. Apart
// from commit, rollback and is_active, each Transaction row repeats an Engine method with the same
// argument and result strings. The exceptions are sql and graph_query, which spell the empty
// positional default [] instead of empty. Transaction docs are mostly empty.
inline constexpr ExpectedCallable kExpectedCallables[] = {
    {Constructor, kEng, "in_memory", "", "!O:VekDbEngine",
     "Creates an ephemeral in-memory database instance."},
    {Constructor, kEng, "open", "path:string", "!O:VekDbEngine",
     "Opens or creates an on-disk single-file database at `path`. Fails with\n"
     "`DatabaseLocked` if another handle or process has it open."},
    {Constructor, kEng, "open_with_options", "path:string; options:R:FfiLsmOptions",
     "!O:VekDbEngine", "Like [`VekDbEngine::open`], with tuning options for the storage engine."},

    {Engine, kEng, "backup", "dest:string", "!",
     "Writes a consistent, compacted copy of everything committed so far to\n"
     "a new file at `dest` (which must not exist), without blocking readers\n"
     "or writers. On-disk databases only."},
    {Engine, kEng, "begin_transaction", "", "!O:VekDbTransaction",
     "Opens an explicit write transaction. Only one can be open at a time;\n"
     "while it is, writes through the engine itself fail with\n"
     "`TransactionInProgress` (reads keep working on the last committed state)."},
    {Engine, kEng, "close", "", "!",
     "Closes the database, releasing its file lock. Every later call fails\n"
     "with `DatabaseClosed`. Idempotent; fails while a transaction is open."},
    {Engine, kEng, "compact", "", "!",
     "Reclaims disk space from overwritten and deleted data (on-disk\n"
     "databases only; a no-op in memory)."},
    {Engine, kEng, "is_closed", "", "bool", ""},
    {Engine, kEng, "stats", "", "!R:FfiDbStats",
     "Node/edge/row counts (by scanning, from one snapshot) plus file-level\n"
     "storage figures for on-disk databases."},
    {Engine, kEng, "verify_integrity", "", "!R:FfiIntegrityReport",
     "Re-reads and checksums every stored byte, failing with `Corruption`\n"
     "on the first damaged structure."},
    {Engine, kEng, "sql", "query:string; positional:seq<E:FfiPropValue>=empty; named:opt<map>=None",
     "!R:FfiQueryResult",
     "Runs one SQL statement ([`vekdb_core::lang::sql`]):\n"
     "a `SELECT` against a snapshot, anything else in its own atomic write\n"
     "transaction. Parameters: `?`/`?N`/`$N` from `positional`, `:name` from\n"
     "`named`."},
    {Engine, kEng, "graph_query",
     "query:string; positional:seq<E:FfiPropValue>=empty; named:opt<map>=None", "!R:FfiQueryResult",
     "Runs a graph `MATCH ... RETURN ...` query against a snapshot.\n"
     "Parameters: `$name` from `named`, `$N`/`?` from `positional`."},

    {Engine, kRel, "aggregate",
     "table:string; query:R:FfiQuery; group_by:seq<string>; aggregates:seq<R:FfiAgg>",
     "!seq<R:FfiAggregateRow>",
     "`GROUP BY group_by` aggregates over the rows matching `query`. With no\n"
     "`group_by`, returns exactly one row."},
    {Engine, kRel, "count", "table:string; query:R:FfiQuery", "!u64", ""},
    {Engine, kRel, "delete_rows", "table:string; query:R:FfiQuery", "!u64",
     "Deletes every row matching `query`; returns how many were removed."},
    {Engine, kRel, "get_row", "table:string; pk:E:FfiPropValue", "!opt<R:FfiRow>", ""},
    {Engine, kRel, "insert", "table:string; values:map", "!E:FfiPropValue",
     "Inserts a row; returns its primary key (generated for auto-increment\n"
     "tables). Fails with `DuplicateKey` if the key is taken."},
    {Engine, kRel, "insert_many", "table:string; rows:seq<map>", "!seq<E:FfiPropValue>", ""},
    {Engine, kRel, "select", "table:string; query:R:FfiQuery", "!seq<R:FfiRow>", ""},
    {Engine, kRel, "update_rows", "table:string; query:R:FfiQuery; set:map", "!u64",
     "Sets the columns in `set` on every row matching `query`; returns how\n"
     "many rows changed."},
    {Engine, kRel, "upsert", "table:string; values:map", "!E:FfiPropValue",
     "Inserts a row or replaces the one with the same primary key."},
    {Engine, kRel, "upsert_many", "table:string; rows:seq<map>", "!seq<E:FfiPropValue>", ""},
    {Engine, kRel, "create_index", "table:string; column:string", "!",
     "Adds a (backfilled) secondary index."},
    {Engine, kRel, "create_table", "schema:R:FfiTableSchema", "!bool",
     "Registers a table. Returns `false` if an identical definition already\n"
     "exists; fails if a different one does (use `ensure_table` to migrate)."},
    {Engine, kRel, "drop_index", "table:string; column:string", "!", ""},
    {Engine, kRel, "drop_table", "name:string", "!bool",
     "Deletes a table and all its rows; returns whether it existed."},
    {Engine, kRel, "ensure_table", "schema:R:FfiTableSchema", "!",
     "Creates the table, or migrates the existing one to `schema` (columns,\n"
     "constraints and indexes; existing rows are backfilled/validated)."},
    {Engine, kRel, "list_tables", "", "!seq<R:FfiTableSchema>", ""},
    {Engine, kRel, "table_schema", "name:string", "!opt<R:FfiTableSchema>", ""},

    {Engine, kGraph, "cascade_delete", "root:u64; containment_edge:string", "!seq<u64>",
     "Recursively cascade-deletes `root` and all descendants reachable via `containment_edge`."},
    {Engine, kGraph, "count_nodes", "label:string", "!u64", "Number of nodes with `label`."},
    {Engine, kGraph, "create_edge", "from:u64; edge_type:string; to:u64; properties:map", "!u64",
     "Creates a directed edge between two existing nodes."},
    {Engine, kGraph, "create_edges_bulk", "edges:seq<R:FfiEdgeInput>", "!seq<u64>",
     "Creates multiple edges in a single atomic transaction."},
    {Engine, kGraph, "create_node", "label:string; properties:map", "!u64",
     "Creates a single graph node with the given label and properties."},
    {Engine, kGraph, "create_node_index", "label:string; property:string", "!bool",
     "Indexes `property` of nodes with `label` (backfilled immediately;\n"
     "only Int/Str values are indexed). Returns `false` if it already existed."},
    {Engine, kGraph, "create_nodes_bulk", "nodes:seq<R:FfiNodeInput>", "!seq<u64>",
     "Creates multiple nodes in a single atomic transaction."},
    {Engine, kGraph, "degree", "node:u64; direction:E:FfiDirection; edge_type:opt<string>", "!u64",
     "Number of edges at `node` in `direction` (optionally of one type)."},
    {Engine, kGraph, "delete_edge", "id:u64", "!bool",
     "Deletes one edge; returns whether it existed."},
    {Engine, kGraph, "delete_node", "id:u64", "!",
     "Deletes a node and all incident edges atomically."},
    {Engine, kGraph, "drop_node_index", "label:string; property:string", "!bool", ""},
    {Engine, kGraph, "find_nodes", "label:string; property:string; value:E:FfiPropValue",
     "!seq<u64>",
     "Ids of nodes with `label` whose `property` equals `value`, ascending.\n"
     "A lookup when the property is indexed (`create_node_index`), else a\n"
     "scan of the label's nodes."},
    {Engine, kGraph, "find_shortest_path",
     "start:u64; target:u64; direction:E:FfiDirection; edge_types:opt<seq<string>>",
     "!opt<R:FfiPathResult>",
     "Computes the unweighted shortest path between `start` and `target` using BFS."},
    {Engine, kGraph, "find_weighted_path",
     "start:u64; target:u64; direction:E:FfiDirection; edge_types:opt<seq<string>>; "
     "weight_property:string; default_weight:f64",
     "!opt<R:FfiWeightedPath>",
     "Lowest-cost path (Dijkstra): each edge costs its numeric\n"
     "`weight_property`, or `default_weight` when it has none. Weights must\n"
     "be non-negative."},
    {Engine, kGraph, "get_edge", "id:u64", "!opt<R:FfiEdgeRecord>",
     "Retrieves an edge by its numeric ID."},
    {Engine, kGraph, "get_node", "id:u64", "!opt<R:FfiNodeRecord>",
     "Retrieves a node by its numeric ID."},
    {Engine, kGraph, "list_node_indexes", "", "!seq<R:FfiPropertyIndex>", ""},
    {Engine, kGraph, "neighbors", "node:u64; direction:E:FfiDirection; edge_type:opt<string>",
     "!seq<R:FfiTypedNeighbor>",
     "Neighbors of `node` in `direction`, over every edge type unless\n"
     "`edge_type` is given."},
    {Engine, kGraph, "neighbors_in", "node:u64; edge_type:string", "!seq<R:FfiNeighbor>",
     "Returns incoming neighbors for `node` along edges of type `edge_type`."},
    {Engine, kGraph, "neighbors_out", "node:u64; edge_type:string", "!seq<R:FfiNeighbor>",
     "Returns outgoing neighbors for `node` along edges of type `edge_type`."},
    {Engine, kGraph, "nodes_by_label", "label:string", "!seq<u64>",
     "Ids of every node with `label`, ascending."},
    {Engine, kGraph, "rebuild_graph_indexes", "", "!",
     "Rebuilds every graph index. Only needed once for databases created\n"
     "by versions without graph indexes (lookups work without it, but scan)."},
    {Engine, kGraph, "top_hubs", "k:u32; direction:E:FfiDirection; edge_type:opt<string>",
     "!seq<R:FfiHubRecord>",
     "Finds the top `k` hub nodes by degree centrality, optionally filtered by node label."},
    {Engine, kGraph, "traverse",
     "start:u64; direction:E:FfiDirection; max_depth:u32; edge_types:opt<seq<string>>; "
     "node_label:opt<string>",
     "!seq<R:FfiTraversalHit>",
     "Breadth-first traversal from `start` up to `max_depth` hops. Returns\n"
     "`start` itself first (depth 0). `edge_types` restricts which edges are\n"
     "followed; `node_label` only visits (and expands) nodes with that label."},
    {Engine, kGraph, "update_edge_properties", "id:u64; set:map; unset:seq<string>", "!",
     "See [`VekDbEngine::update_node_properties`]."},
    {Engine, kGraph, "update_node_properties", "id:u64; set:map; unset:seq<string>", "!",
     "Replaces/adds the properties in `set` and removes those named in\n"
     "`unset`, atomically. Fails with `NotFound` if the node doesn't exist."},
    {Engine, kGraph, "sync_batch", "batch:R:FfiSyncBatch", "!R:FfiSyncResult",
     "Ingests graph nodes, edges and relational rows (upserted by primary\n"
     "key) in a single atomic transaction."},

    {Engine, kSearch, "create_fulltext_index", "table:string; column:string", "!bool",
     "Builds a full-text (BM25) index over a text column, backfilling\n"
     "existing rows; `false` if it already exists."},
    {Engine, kSearch, "create_vector_index",
     "table:string; column:string; metric:E:FfiVectorMetric; m:u32=16; ef_construction:u32=200",
     "!bool",
     "Builds an approximate (HNSW) vector index over a list/bytes embedding\n"
     "column for `metric`, backfilling existing rows; `false` if the column\n"
     "already has one."},
    {Engine, kSearch, "drop_fulltext_index", "table:string; column:string", "!bool", ""},
    {Engine, kSearch, "drop_vector_index", "table:string; column:string", "!bool", ""},
    {Engine, kSearch, "list_fulltext_indexes", "table:string", "!seq<string>", ""},
    {Engine, kSearch, "list_vector_indexes", "table:string", "!seq<R:FfiVectorIndexInfo>", ""},
    {Engine, kSearch, "search_text",
     "table:string; column:string; query:string; limit:u32; match_all:bool=false; "
     "filter:seq<R:FfiExprNode>=[]",
     "!seq<R:FfiScoredRow>",
     "Up to `limit` rows whose `column` best matches `query` (BM25).\n"
     "`word*` is a prefix match; `match_all` requires every word."},
    {Engine, kSearch, "search_vector",
     "table:string; column:string; vector:seq<f32>; limit:u32; metric:E:FfiVectorMetric; "
     "filter:seq<R:FfiExprNode>=[]; exact:bool=false; ef_search:opt<u32>=None",
     "!seq<R:FfiScoredRow>",
     "The `limit` rows whose embedding in `column` (a list of numbers, or\n"
     "bytes of little-endian f32s) is nearest to `vector`. Uses the column's\n"
     "vector index when it has one for `metric` (approximate; `ef_search`\n"
     "trades speed for recall), unless `exact` forces a full scan."},

    {Transaction, kTxn, "commit", "", "!",
     "Makes every write of this transaction durable and visible atomically."},
    {Transaction, kTxn, "rollback", "", "!", "Discards every write of this transaction."},
    {Transaction, kTxn, "is_active", "", "bool",
     "Whether the transaction is still open (not committed or rolled back)."},
    {Transaction, kTxn, "sql",
     "query:string; positional:seq<E:FfiPropValue>=[]; named:opt<map>=None", "!R:FfiQueryResult",
     "Runs one SQL statement inside this transaction (it sees the\n"
     "transaction's own writes). See `VekDbEngine::sql`."},
    {Transaction, kTxn, "graph_query",
     "query:string; positional:seq<E:FfiPropValue>=[]; named:opt<map>=None", "!R:FfiQueryResult",
     "Runs a graph `MATCH` query inside this transaction. See\n"
     "`VekDbEngine::graph_query`."},
    {Transaction, kTxn, "create_table", "schema:R:FfiTableSchema", "!bool", ""},
    {Transaction, kTxn, "ensure_table", "schema:R:FfiTableSchema", "!", ""},
    {Transaction, kTxn, "drop_table", "name:string", "!bool", ""},
    {Transaction, kTxn, "insert", "table:string; values:map", "!E:FfiPropValue", ""},
    {Transaction, kTxn, "upsert", "table:string; values:map", "!E:FfiPropValue", ""},
    {Transaction, kTxn, "insert_many", "table:string; rows:seq<map>", "!seq<E:FfiPropValue>", ""},
    {Transaction, kTxn, "upsert_many", "table:string; rows:seq<map>", "!seq<E:FfiPropValue>", ""},
    {Transaction, kTxn, "update_rows", "table:string; query:R:FfiQuery; set:map", "!u64", ""},
    {Transaction, kTxn, "delete_rows", "table:string; query:R:FfiQuery", "!u64", ""},
    {Transaction, kTxn, "get_row", "table:string; pk:E:FfiPropValue", "!opt<R:FfiRow>", ""},
    {Transaction, kTxn, "select", "table:string; query:R:FfiQuery", "!seq<R:FfiRow>", ""},
    {Transaction, kTxn, "count", "table:string; query:R:FfiQuery", "!u64", ""},
    {Transaction, kTxn, "create_node", "label:string; properties:map", "!u64", ""},
    {Transaction, kTxn, "create_edge", "from:u64; edge_type:string; to:u64; properties:map", "!u64",
     ""},
    {Transaction, kTxn, "create_nodes_bulk", "nodes:seq<R:FfiNodeInput>", "!seq<u64>", ""},
    {Transaction, kTxn, "create_edges_bulk", "edges:seq<R:FfiEdgeInput>", "!seq<u64>", ""},
    {Transaction, kTxn, "get_node", "id:u64", "!opt<R:FfiNodeRecord>", ""},
    {Transaction, kTxn, "get_edge", "id:u64", "!opt<R:FfiEdgeRecord>", ""},
    {Transaction, kTxn, "update_node_properties", "id:u64; set:map; unset:seq<string>", "!", ""},
    {Transaction, kTxn, "update_edge_properties", "id:u64; set:map; unset:seq<string>", "!", ""},
    {Transaction, kTxn, "delete_node", "id:u64", "!", ""},
    {Transaction, kTxn, "delete_edge", "id:u64", "!bool", ""},
    {Transaction, kTxn, "nodes_by_label", "label:string", "!seq<u64>",
     "Ids of every node with `label` (including ones created in this transaction)."},
    {Transaction, kTxn, "find_nodes", "label:string; property:string; value:E:FfiPropValue",
     "!seq<u64>", ""},
    {Transaction, kTxn, "neighbors", "node:u64; direction:E:FfiDirection; edge_type:opt<string>",
     "!seq<R:FfiTypedNeighbor>", ""},
};

}  // namespace callables
using callables::kExpectedCallables;

// A record or enum that the callables refer to as R:Name or E:Name. Objects, the O:Name results,
// have no row here.
struct ExpectedDeclaration {
  // Matches the Name after R: or E: in kExpectedCallables, e.g. FfiDirection for
  // direction:E:FfiDirection. Several names, such as FfiExprOp, FfiColumn and FfiPathStep, appear
  // in no argument or result string there and are listed all the same.
  std::string_view name;
  // The declaring module, drawn from a different set of paths than the callables' modules.
  // FfiQueryResult lives in vekdb_ffi::lang though sql in kEng returns it. FfiQuery lives in
  // vekdb_ffi::relational though methods in kRel take it.
  std::string_view module;
  // True for the seven enums: FfiPropValue, FfiExprOp, FfiAggFunc, FfiColumnKind, FfiNodeRef,
  // FfiDirection and FfiVectorMetric. Where a name appears in the callables, this flag agrees with
  // its E: or R: prefix. Lifting an out-of-range value of such an enum fails with 'Invalid <Name>
  // enum value: <n>'. The scaffolding tests check this for FfiDirection, FfiPropValue, FfiNodeRef
  // and FfiVectorMetric.
  bool is_enum;
};

// Every record and enum of the interface with its module path; objects are listed apart.
inline constexpr ExpectedDeclaration kExpectedDeclarations[] = {
    {"FfiPropValue", "vekdb_ffi::types", true},
    {"FfiQuery", "vekdb_ffi::relational", false},
    {"FfiExprNode", "vekdb_ffi::relational", false},
    {"FfiExprOp", "vekdb_ffi::relational", true},
    {"FfiOrder", "vekdb_ffi::relational", false},
    {"FfiAgg", "vekdb_ffi::relational", false},
    {"FfiAggFunc", "vekdb_ffi::relational", true},
    {"FfiAggregateRow", "vekdb_ffi::relational", false},
    {"FfiRow", "vekdb_ffi::relational", false},
    {"FfiQueryResult", "vekdb_ffi::lang", false},
    {"FfiTableSchema", "vekdb_ffi::relational", false},
    {"FfiColumn", "vekdb_ffi::relational", false},
    {"FfiColumnKind", "vekdb_ffi::relational", true},
    {"FfiNodeInput", "vekdb_ffi::types", false},
    {"FfiEdgeInput", "vekdb_ffi::types", false},
    {"FfiNodeRecord", "vekdb_ffi::types", false},
    {"FfiEdgeRecord", "vekdb_ffi::types", false},
    {"FfiNeighbor", "vekdb_ffi::types", false},
    {"FfiTypedNeighbor", "vekdb_ffi::types", false},
    {"FfiHubRecord", "vekdb_ffi::types", false},
    {"FfiTraversalHit", "vekdb_ffi::types", false},
    {"FfiPathStep", "vekdb_ffi::types", false},
    {"FfiPathResult", "vekdb_ffi::types", false},
    {"FfiWeightedPath", "vekdb_ffi::types", false},
    {"FfiPropertyIndex", "vekdb_ffi::types", false},
    {"FfiSyncBatch", "vekdb_ffi::types", false},
    {"FfiTableRows", "vekdb_ffi::types", false},
    {"FfiLinkedEdgeInput", "vekdb_ffi::types", false},
    {"FfiSyncResult", "vekdb_ffi::types", false},
    {"FfiNodeRef", "vekdb_ffi::types", true},
    {"FfiDirection", "vekdb_ffi::types", true},
    {"FfiVectorMetric", "vekdb_ffi::relational::search", true},
    {"FfiScoredRow", "vekdb_ffi::relational::search", false},
    {"FfiVectorIndexInfo", "vekdb_ffi::relational::search", false},
    {"FfiLsmOptions", "vekdb_ffi::types", false},
    {"FfiDbStats", "vekdb_ffi::types", false},
    {"FfiTableCount", "vekdb_ffi::types", false},
    {"FfiStorageStats", "vekdb_ffi::types", false},
    {"FfiIntegrityReport", "vekdb_ffi::types", false},
};

}  // namespace vekdb::ffi::testing
