// The records and enums that cross the exported interface, each declared once in the tables below.
// Their C++ types are expanded here, where the engine's methods take and give them; their readers,
// writers and description records are expanded from the same tables on the interface side
// (ffi/record_wire.h), so the wire form and the description cannot drift apart.
//
// A record is its fields in table order; an enum its variant index (from 1) and the variant's
// fields. A default (NoDefault, DefaultEmpty, LitInt, LitBool, LitNone, LitEmptySeq) belongs to the
// description record only: on the wire every field is always present. A reader checks only what
// the byte format requires; the content is checked by the conversions (conversions.h) and the
// method bodies.
//
// FfiPropValue (ffi_prop_value.h) and FfiNodeRef are the two enums whose variants carry fields;
// they are written out by hand below the tables. The interface error is in ffi_error.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/ffi_prop_value.h"

namespace vekdb::engine {

// ---- Enums without fields ----
// V(variant, doc)

#define VEKDB_FFI_VARIANTS_FfiExprOp(V)                                    \
  V(Eq, "")                                                                \
  V(Ne, "")                                                                \
  V(Lt, "")                                                                \
  V(Le, "")                                                                \
  V(Gt, "")                                                                \
  V(Ge, "")                                                                \
  V(In, "`column` is one of `values`.")                                    \
  V(IsNull, "")                                                            \
  V(IsNotNull, "")                                                         \
  V(StartsWith, "`column` (a string) starts with `values[0]` (a string).") \
  V(And, "All of `children`.")                                             \
  V(Or, "Any of `children`.")                                              \
  V(Not, "Negation of `children[0]`.")                                     \
  V(Contains,                                                              \
    "List `column` has an element equal to `values[0]`, string `column`\n" \
    "contains it as a substring, or map `column` has it as a key.")        \
  V(Like, "String `column` matches the SQL LIKE pattern `values[0]`.")     \
  V(ILike, "Case-insensitive `Like`.")

// The aggregate functions. With the wire index as position plus one, Count is 1, CountColumn 2,
// Sum 3 and Avg 6; Count takes no column, so FfiAgg's column is optional.
#define VEKDB_FFI_VARIANTS_FfiAggFunc(V)                         \
  V(Count, "Number of rows (no column).")                        \
  V(CountColumn, "Number of rows where the column is non-null.") \
  V(Sum, "")                                                     \
  V(Min, "")                                                     \
  V(Max, "")                                                     \
  V(Avg, "")

// The nine column kinds, from Bool (wire index 1) to Map (wire index 9). The C++ enumerators count
// from 0, so Bool is 0 in C++ and 1 on the wire.
#define VEKDB_FFI_VARIANTS_FfiColumnKind(V) \
  V(Bool, "")                               \
  V(Int, "")                                \
  V(Float, "")                              \
  V(Str, "")                                \
  V(Bytes, "")                              \
  V(Timestamp, "")                          \
  V(Uuid, "")                               \
  V(List, "")                               \
  V(Map, "")

// The walk directions for the graph methods. Out is wire index 1, In 2, Both 3; direction_from_ffi
// maps them onto graph::Direction in the same order.
#define VEKDB_FFI_VARIANTS_FfiDirection(V) \
  V(Out, "")                               \
  V(In, "")                                \
  V(Both, "")

// The order of results depends on the metric: Cosine and Dot put the highest score first,
// Euclidean the lowest distance first, so a larger score is not always better.
#define VEKDB_FFI_VARIANTS_FfiVectorMetric(V)    \
  V(Cosine, "Cosine similarity, highest first.") \
  V(Dot, "Dot product, highest first.")          \
  V(Euclidean, "Euclidean distance, lowest first.")

// X(enum, ENUM, module, doc)
#define VEKDB_FFI_PLAIN_ENUMS(X)                   \
  X(FfiExprOp, FFIEXPROP, kRelational, "")         \
  X(FfiAggFunc, FFIAGGFUNC, kRelational, "")       \
  X(FfiColumnKind, FFICOLUMNKIND, kRelational, "") \
  X(FfiDirection, FFIDIRECTION, kTypes, "")        \
  X(FfiVectorMetric, FFIVECTORMETRIC, kRelationalSearch, "")

// ---- Records ----
// F(field, type, default, doc), in wire order.

#define VEKDB_FFI_FIELDS_FfiOrder(F)    \
  F(column, std::string, NoDefault, "") \
  F(descending, bool, LitBool<false>, "")

// A filter is a flat list in post-order. For `a = 1 AND b > 2` the list is Eq on a with values
// [1], then Gt on b with values [2], then And with children [0, 1], the root last; each child
// index points to an earlier entry.
#define VEKDB_FFI_FIELDS_FfiExprNode(F)                 \
  F(op, FfiExprOp, NoDefault, "")                       \
  F(column, std::optional<std::string>, LitNone, "")    \
  F(values, std::vector<FfiPropValue>, LitEmptySeq, "") \
  F(children, std::vector<std::uint32_t>, LitEmptySeq, "")

// Every field has a description default, yet on the wire all five are always present, so a writer
// must send offset, limit and columns even when it wants the default.
#define VEKDB_FFI_FIELDS_FfiQuery(F)                           \
  F(filter, std::vector<FfiExprNode>, LitEmptySeq, "")         \
  F(order_by, std::vector<FfiOrder>, LitEmptySeq, "")          \
  F(offset, std::uint64_t, LitInt<0>, "")                      \
  F(limit, std::optional<std::uint64_t>, LitNone, "")          \
  F(columns, std::optional<std::vector<std::string>>, LitNone, \
    "Projection; `None` returns every column.")

// The column is optional because Count needs none; CountColumn and the others name one.
#define VEKDB_FFI_FIELDS_FfiAgg(F)   \
  F(func, FfiAggFunc, NoDefault, "") \
  F(column, std::optional<std::string>, LitNone, "")

// Both lists are required in the description and carry values in interface form.
#define VEKDB_FFI_FIELDS_FfiAggregateRow(F)          \
  F(group, std::vector<FfiPropValue>, NoDefault, "") \
  F(values, std::vector<FfiPropValue>, NoDefault, "")

// A row is its primary key as one value, with the rest of its columns as a property map.
#define VEKDB_FFI_FIELDS_FfiRow(F)   \
  F(pk, FfiPropValue, NoDefault, "") \
  F(values, FfiPropMap, NoDefault, "")

// The rows are lists of values rather than maps, and `affected` is a count, not a list.
#define VEKDB_FFI_FIELDS_FfiQueryResult(F)                       \
  F(columns, std::vector<std::string>, NoDefault, "")            \
  F(rows, std::vector<std::vector<FfiPropValue>>, NoDefault, "") \
  F(affected, std::uint64_t, NoDefault, "Rows inserted/updated/deleted (0 for queries).")

// The description defaults a column to nullable and not unique; on the wire both flags are always
// written.
#define VEKDB_FFI_FIELDS_FfiColumn(F)   \
  F(name, std::string, NoDefault, "")   \
  F(kind, FfiColumnKind, NoDefault, "") \
  F(nullable, bool, LitBool<true>, "")  \
  F(unique, bool, LitBool<false>, "")   \
  F(default_value, std::optional<FfiPropValue>, LitNone, "")

// The primary key is named by a string, and the secondary indexes by a list of column names, empty
// by default in the description.
#define VEKDB_FFI_FIELDS_FfiTableSchema(F)                  \
  F(name, std::string, NoDefault, "")                       \
  F(columns, std::vector<FfiColumn>, NoDefault, "")         \
  F(primary_key, std::string, NoDefault, "")                \
  F(auto_increment, bool, LitBool<false>, "")               \
  F(indexed_columns, std::vector<std::string>, LitEmptySeq, \
    "Secondary indexes (UNIQUE columns are indexed automatically).")

// The input for one new node; node_input_from_ffi converts its properties with props_from_ffi.
#define VEKDB_FFI_FIELDS_FfiNodeInput(F) \
  F(label, std::string, NoDefault, "")   \
  F(properties, FfiPropMap, NoDefault, "")

// The wire order here is from, type, to, properties; FfiEdgeRecord puts `to` before the type, so
// the two records are not read alike.
#define VEKDB_FFI_FIELDS_FfiEdgeInput(F)   \
  F(from, std::uint64_t, NoDefault, "")    \
  F(edge_type, std::string, NoDefault, "") \
  F(to, std::uint64_t, NoDefault, "")      \
  F(properties, FfiPropMap, NoDefault, "")

// The stored node holds no id, so node_record_to_ffi fills `id` with the id that was asked for.
#define VEKDB_FFI_FIELDS_FfiNodeRecord(F) \
  F(id, std::uint64_t, NoDefault, "")     \
  F(label, std::string, NoDefault, "")    \
  F(properties, FfiPropMap, NoDefault, "")

// Like FfiNodeRecord, the id is the one asked for; the other fields come from the stored edge
// record.
#define VEKDB_FFI_FIELDS_FfiEdgeRecord(F)  \
  F(id, std::uint64_t, NoDefault, "")      \
  F(from, std::uint64_t, NoDefault, "")    \
  F(to, std::uint64_t, NoDefault, "")      \
  F(edge_type, std::string, NoDefault, "") \
  F(properties, FfiPropMap, NoDefault, "")

// A neighbor without its edge type: graph_conversions.h drops the type when an adjacency entry
// becomes one of these.
#define VEKDB_FFI_FIELDS_FfiNeighbor(F)    \
  F(node_id, std::uint64_t, NoDefault, "") \
  F(edge_id, std::uint64_t, NoDefault, "")

// The typed form keeps the edge type, which neighbors_in_view returns for every entry.
#define VEKDB_FFI_FIELDS_FfiTypedNeighbor(F) \
  F(node_id, std::uint64_t, NoDefault, "")   \
  F(edge_id, std::uint64_t, NoDefault, "")   \
  F(edge_type, std::string, NoDefault, "")

// The degree counts edges, so a self-loop under Both adds two.
#define VEKDB_FFI_FIELDS_FfiHubRecord(F)   \
  F(node_id, std::uint64_t, NoDefault, "") \
  F(degree, std::uint64_t, NoDefault, "")

// The edge and parent fields are optional, so a hit can be reported without either of them.
#define VEKDB_FFI_FIELDS_FfiTraversalHit(F)                   \
  F(node_id, std::uint64_t, NoDefault, "")                    \
  F(depth, std::uint32_t, NoDefault, "")                      \
  F(via_edge_id, std::optional<std::uint64_t>, NoDefault, "") \
  F(parent_id, std::optional<std::uint64_t>, NoDefault, "")

// The edge id and edge type are optional, so a step can be given without the edge that reached it.
#define VEKDB_FFI_FIELDS_FfiPathStep(F)                       \
  F(node_id, std::uint64_t, NoDefault, "")                    \
  F(via_edge_id, std::optional<std::uint64_t>, NoDefault, "") \
  F(edge_type, std::optional<std::string>, NoDefault, "")

// The steps, and the node ids and edge ids as separate lists, built by path_to_ffi.
#define VEKDB_FFI_FIELDS_FfiPathResult(F)                \
  F(steps, std::vector<FfiPathStep>, NoDefault, "")      \
  F(node_ids, std::vector<std::uint64_t>, NoDefault, "") \
  F(edge_ids, std::vector<std::uint64_t>, NoDefault, "")

// Holds a full FfiPathResult by value, so it must be defined after that record.
#define VEKDB_FFI_FIELDS_FfiWeightedPath(F) \
  F(path, FfiPathResult, NoDefault, "")     \
  F(cost, double, NoDefault, "")

// An index names a label and a property; list_node_indexes_in_view returns them as
// property_indexes_to_ffi orders them.
#define VEKDB_FFI_FIELDS_FfiPropertyIndex(F) \
  F(label, std::string, NoDefault, "")       \
  F(property, std::string, NoDefault, "")

// One table name with its rows as property maps.
#define VEKDB_FFI_FIELDS_FfiTableRows(F) \
  F(table, std::string, NoDefault, "")   \
  F(rows, std::vector<FfiPropMap>, NoDefault, "")

// The endpoints are FfiNodeRef, so an edge can reach a stored node by id or a node of the same
// batch by index; properties default to empty in the description.
#define VEKDB_FFI_FIELDS_FfiLinkedEdgeInput(F) \
  F(from, FfiNodeRef, NoDefault, "")           \
  F(edge_type, std::string, NoDefault, "")     \
  F(to, FfiNodeRef, NoDefault, "")             \
  F(properties, FfiPropMap, DefaultEmpty, "")

// Nodes and edges are required in the description; rows and linked edges default to empty.
#define VEKDB_FFI_FIELDS_FfiSyncBatch(F)                                        \
  F(nodes, std::vector<FfiNodeInput>, NoDefault, "")                            \
  F(edges, std::vector<FfiEdgeInput>, NoDefault, "")                            \
  F(rows, std::vector<FfiTableRows>, DefaultEmpty,                              \
    "Relational rows, upserted by primary key (so a batch can be re-applied).") \
  F(linked_edges, std::vector<FfiLinkedEdgeInput>, DefaultEmpty,                \
    "Edges that may connect nodes created by this same batch.")

// row_pks follows FfiSyncBatch::rows entry by entry: a batch with two table entries of 3 and 1
// rows gives two lists, of 3 and 1 keys.
#define VEKDB_FFI_FIELDS_FfiSyncResult(F)                       \
  F(node_ids, std::vector<std::uint64_t>, NoDefault, "")        \
  F(edge_ids, std::vector<std::uint64_t>, NoDefault, "")        \
  F(row_pks, std::vector<std::vector<FfiPropValue>>, NoDefault, \
    "Primary keys of `FfiSyncBatch::rows`, one list per table entry.")

// The score's meaning depends on the search: BM25 for text, or the vector metric's value.
#define VEKDB_FFI_FIELDS_FfiScoredRow(F) \
  F(row, FfiRow, NoDefault, "")          \
  F(score, double, NoDefault, "")

// `dimensions` is optional because an empty index has none yet; `vectors` counts the stored
// vectors.
#define VEKDB_FFI_FIELDS_FfiVectorIndexInfo(F)                                               \
  F(column, std::string, NoDefault, "")                                                      \
  F(metric, FfiVectorMetric, NoDefault, "")                                                  \
  F(m, std::uint32_t, NoDefault, "")                                                         \
  F(ef_construction, std::uint32_t, NoDefault, "")                                           \
  F(dimensions, std::optional<std::uint32_t>, NoDefault, "`None` while the index is empty.") \
  F(vectors, std::uint64_t, NoDefault, "")

// The two optional fields take their defaults when absent; the two counts are required.
#define VEKDB_FFI_FIELDS_FfiLsmOptions(F)                                  \
  F(memtable_flush_bytes, std::uint64_t, NoDefault,                        \
    "Flush the in-memory write buffer to disk once it reaches this size.") \
  F(compaction_trigger_files, std::uint32_t, NoDefault,                    \
    "Compact automatically once this many on-disk segments exist.")        \
  F(block_size_bytes, std::optional<std::uint32_t>, LitNone,               \
    "Target size of one on-disk block (the unit that is checksummed,\n"    \
    "compressed and read per lookup). Default 4096.")                      \
  F(compression, std::optional<bool>, LitNone, "lz4-compress on-disk blocks. Default true.")

// One table's name and its number of rows.
#define VEKDB_FFI_FIELDS_FfiTableCount(F) \
  F(table, std::string, NoDefault, "")    \
  F(rows, std::uint64_t, NoDefault, "")

// Every figure is an unsigned count of bytes, files or entries.
#define VEKDB_FFI_FIELDS_FfiStorageStats(F)             \
  F(file_bytes, std::uint64_t, NoDefault, "")           \
  F(sstable_count, std::uint32_t, NoDefault, "")        \
  F(legacy_sstable_count, std::uint32_t, NoDefault, "") \
  F(sstable_bytes, std::uint64_t, NoDefault, "")        \
  F(sstable_entries, std::uint64_t, NoDefault, "")      \
  F(memtable_entries, std::uint64_t, NoDefault, "")     \
  F(memtable_bytes, std::uint64_t, NoDefault, "")       \
  F(wal_bytes, std::uint64_t, NoDefault, "")            \
  F(reclaimable_bytes, std::uint64_t, NoDefault, "")

// `storage` is optional so that in-memory databases, which have no file, can leave it out.
#define VEKDB_FFI_FIELDS_FfiDbStats(F)                 \
  F(nodes, std::uint64_t, NoDefault, "")               \
  F(edges, std::uint64_t, NoDefault, "")               \
  F(tables, std::vector<FfiTableCount>, NoDefault, "") \
  F(storage, std::optional<FfiStorageStats>, NoDefault, "`None` for in-memory databases.")

// Every figure is a count; for in-memory databases all of them are zero.
#define VEKDB_FFI_FIELDS_FfiIntegrityReport(F)             \
  F(sstables_checked, std::uint32_t, NoDefault, "")        \
  F(blocks_verified, std::uint64_t, NoDefault, "")         \
  F(legacy_blocks_unchecked, std::uint64_t, NoDefault, "") \
  F(entries, std::uint64_t, NoDefault, "")                 \
  F(wal_records, std::uint64_t, NoDefault, "")

// X(record, RECORD, module, doc), every record after the records it contains.
#define VEKDB_FFI_RECORDS(X)                                                                     \
  X(FfiOrder, FFIORDER, kRelational, "")                                                         \
  X(FfiExprNode, FFIEXPRNODE, kRelational,                                                       \
    "One node of a filter expression. A filter is a list of nodes in\n"                          \
    "post-order: each node's `children` are indices of *earlier* nodes, and\n"                   \
    "the last node is the root. Every node must be used exactly once.")                          \
  X(FfiQuery, FFIQUERY, kRelational, "")                                                         \
  X(FfiAgg, FFIAGG, kRelational, "")                                                             \
  X(FfiAggregateRow, FFIAGGREGATEROW, kRelational, "")                                           \
  X(FfiRow, FFIROW, kRelational, "")                                                             \
  X(FfiQueryResult, FFIQUERYRESULT, kLang, "Tabular result of a SQL statement or graph query.")  \
  X(FfiColumn, FFICOLUMN, kRelational, "")                                                       \
  X(FfiTableSchema, FFITABLESCHEMA, kRelational, "")                                             \
  X(FfiNodeInput, FFINODEINPUT, kTypes, "")                                                      \
  X(FfiEdgeInput, FFIEDGEINPUT, kTypes, "")                                                      \
  X(FfiNodeRecord, FFINODERECORD, kTypes, "")                                                    \
  X(FfiEdgeRecord, FFIEDGERECORD, kTypes, "")                                                    \
  X(FfiNeighbor, FFINEIGHBOR, kTypes, "")                                                        \
  X(FfiTypedNeighbor, FFITYPEDNEIGHBOR, kTypes,                                                  \
    "A neighbor together with the type of the edge leading to it.")                              \
  X(FfiHubRecord, FFIHUBRECORD, kTypes, "")                                                      \
  X(FfiTraversalHit, FFITRAVERSALHIT, kTypes, "One node reached by a breadth-first traversal.")  \
  X(FfiPathStep, FFIPATHSTEP, kTypes, "")                                                        \
  X(FfiPathResult, FFIPATHRESULT, kTypes, "")                                                    \
  X(FfiWeightedPath, FFIWEIGHTEDPATH, kTypes, "A lowest-cost path and its total cost.")          \
  X(FfiPropertyIndex, FFIPROPERTYINDEX, kTypes, "An index on `property` of nodes with `label`.") \
  X(FfiTableRows, FFITABLEROWS, kTypes,                                                          \
    "Rows to upsert into one registered table as part of a sync batch.")                         \
  X(FfiLinkedEdgeInput, FFILINKEDEDGEINPUT, kTypes, "")                                          \
  X(FfiSyncBatch, FFISYNCBATCH, kTypes, "")                                                      \
  X(FfiSyncResult, FFISYNCRESULT, kTypes, "")                                                    \
  X(FfiScoredRow, FFISCOREDROW, kRelationalSearch,                                               \
    "A search hit: the row and its score (BM25 for text; for vectors the\n"                      \
    "cosine similarity, dot product or Euclidean distance).")                                    \
  X(FfiVectorIndexInfo, FFIVECTORINDEXINFO, kRelationalSearch,                                   \
    "An approximate (HNSW) vector index over one column.")                                       \
  X(FfiLsmOptions, FFILSMOPTIONS, kTypes, "Tuning knobs for the on-disk (LSM) engine.")          \
  X(FfiTableCount, FFITABLECOUNT, kTypes, "Row count of one relational table.")                  \
  X(FfiStorageStats, FFISTORAGESTATS, kTypes,                                                    \
    "File-level figures for an on-disk database (see `LsmStats`).")                              \
  X(FfiDbStats, FFIDBSTATS, kTypes,                                                              \
    "Logical counts plus, for on-disk databases, storage figures.")                              \
  X(FfiIntegrityReport, FFIINTEGRITYREPORT, kTypes,                                              \
    "What `verify_integrity` checked (all zero for in-memory databases).")

// ---- The enums without fields, expanded ----

#define VEKDB_FFI_ENUM_VALUE(v, v_doc) v,

// Token pasting picks the variant table by the enum's name, so each entry in VEKDB_FFI_PLAIN_ENUMS
// needs a matching VEKDB_FFI_VARIANTS_ macro; the underlying type is one byte.
#define VEKDB_FFI_DEFINE_PLAIN_ENUM(E, UPPER, module, e_doc)  \
  /* The wire index of a variant is its position plus one. */ \
  enum class E : std::uint8_t { VEKDB_FFI_VARIANTS_##E(VEKDB_FFI_ENUM_VALUE) };

// Defines the five plain enums, each with its variants in table order.
VEKDB_FFI_PLAIN_ENUMS(VEKDB_FFI_DEFINE_PLAIN_ENUM)

// ---- FfiNodeRef: an enum whose variants carry fields ----

struct FfiNodeRef {
  // A node that is already stored.
  struct Existing {
    // The id of a node that is already stored.
    std::uint64_t id;
  };
  // The node at `index` (0-based) of the batch's nodes.
  struct New {
    // With a batch whose nodes are [A, B], New with index 1 names B, the node created from the
    // second input.
    std::uint32_t index;
  };
  // Existing is alternative 0 of the variant and New alternative 1.
  std::variant<Existing, New> target;
};

// ---- The records, expanded ----

#define VEKDB_FFI_FIELD_MEMBER(field, T, def, f_doc) T field{};

// Each field is value-initialized, so a default record has zero numbers, false flags, empty
// strings and lists, and none in its optionals; the description defaults play no part in C++.
#define VEKDB_FFI_DEFINE_RECORD(R, UPPER, module, r_doc) \
  struct R {                                             \
    VEKDB_FFI_FIELDS_##R(VEKDB_FFI_FIELD_MEMBER)         \
  };

// Records are expanded in table order, each after the records it contains, because a field such as
// FfiWeightedPath's path holds its record by value and needs a complete type.
VEKDB_FFI_RECORDS(VEKDB_FFI_DEFINE_RECORD)

}  // namespace vekdb::engine
