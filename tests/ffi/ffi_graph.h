// The graph methods of an engine handle of the built shared library, as a test calls them, with
// builders of their arguments and readers that turn their results into short texts:
//   a neighbour       "node/edge" (typed: "node/edge/type")
//   a hub             "node:degree"
//   a traversal hit   "node@depth" for the start, "node@depth via edge from parent" after it
//   a path            "1 -5:t-> 2 | nodes [1, 2] | edges [5]", or "none"
//   a node            "id Label {props}", an edge "id from-type->to {props}", or "none"
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffi/ffi_engine.h"

namespace vekdb::ffi::testing {

// FfiDirection wire indexes.
enum WireDirection : std::int32_t { kOut = 1, kIn = 2, kBoth = 3 };

// Encodes an FfiDirection as a 4-byte big-endian i32, so direction(kBoth) gives the bytes 00 00 00
// 03; callers pass WireDirection values.
inline Bytes direction(std::int32_t wire) {
  return Be().i32(wire);
}
// An absent optional text is only the tag byte 0, with no length after it; this is the default
// type and label argument of the calls below.
inline Bytes no_text() {
  return Be().u8(0);
}
// A present optional text is tag 1, a 4-byte length, then the bytes: some_text("t") gives 01 00 00
// 00 01 74.
inline Bytes some_text(std::string_view s) {
  return Be().u8(1).str(s);
}
// Encodes the same single 0 byte as no_text(), but stands where the call takes an optional list of
// texts.
inline Bytes no_texts() {
  return Be().u8(0);
}
// Tag 1, then the list exactly as text_list encodes it.
inline Bytes some_texts(std::initializer_list<std::string_view> texts) {
  return Be().u8(1).raw(text_list(texts));
}
// A property argument that holds nothing: only a zero i32 count. It is the default of every props
// parameter here.
inline const Bytes kNoProps = Be().i32(0);

// An FfiNodeInput or FfiEdgeInput list entry.
inline Bytes node_input(std::string_view label, const Bytes& props = kNoProps) {
  // The label goes out length-prefixed, and props is appended unchanged, so it must already be
  // encoded.
  return Be().str(label).raw(props);
}
inline Bytes edge_input(std::uint64_t from, std::string_view type, std::uint64_t to,
                        const Bytes& props = kNoProps) {
  // The wire order is from (8 bytes), type, to (8 bytes), then the encoded props.
  return Be().u64(from).str(type).u64(to).raw(props);
}
// FfiNodeRef: Existing {id} or New {index}.
inline Bytes existing(std::uint64_t id) {
  // The variant tag is an i32 (1 here), followed by the 8-byte id.
  return Be().i32(1).u64(id);
}
inline Bytes new_node(std::uint32_t index) {
  // Tag 2 is followed by a 4-byte index rather than an 8-byte id.
  return Be().i32(2).u32(index);
}
inline Bytes linked_edge(const Bytes& from, std::string_view type, const Bytes& to) {
  // Each end is an already encoded node reference. kNoProps is always appended, so an edge built
  // here carries no properties.
  return Be().raw(from).str(type).raw(to).raw(kNoProps);
}
// An FfiTableRows entry.
inline Bytes table_rows(std::string_view table, const std::vector<Bytes>& rows) {
  // The table name is followed by the rows as one list from row_list.
  return Be().str(table).raw(row_list(rows));
}
// An FfiSyncBatch; every part is a list of encoded entries.
inline Bytes sync_batch(const std::vector<Bytes>& nodes, const std::vector<Bytes>& edges = {},
                        const std::vector<Bytes>& rows = {},
                        const std::vector<Bytes>& linked = {}) {
  // row_list runs for every part, even an empty one, and the parts keep this fixed order: nodes,
  // edges, rows, linked.
  return Be().raw(row_list(nodes)).raw(row_list(edges)).raw(row_list(rows)).raw(row_list(linked));
}

// ---- Reading results ----

inline std::string optional_u64(BeReader& r) {
  // The tag byte comes first. Only when it is nonzero is the 8-byte value read, so an absent value
  // consumes one byte and gives "-".
  return r.u(1) == 0 ? "-" : std::to_string(r.u(8));
}
inline std::vector<std::uint64_t> ids(BeReader& r) {
  std::vector<std::uint64_t> out;
  // r.list hands each element back as text, so every id goes through to_string here and back
  // through stoull.
  for (const std::string& s : r.list([&r] { return std::to_string(r.u(8)); })) {
    out.push_back(std::stoull(s));
  }
  return out;
}
inline std::vector<std::uint64_t> ids_of(const Bytes& b) {
  // Reads the whole reply as one id list.
  return read_all(b, [](BeReader& r) { return ids(r); });
}
inline std::vector<std::string> neighbors_text(const Bytes& b, bool typed) {
  return read_all(b, [typed](BeReader& r) {
    return r.list([&r, typed] {
      // The node id is read in its own statement because the operands of + in one expression may
      // be evaluated in either order, which would swap node and edge. An entry 7, 12 gives "7/12",
      // or "7/12/knows" when typed.
      std::string node = std::to_string(r.u(8));
      std::string text = node + "/" + std::to_string(r.u(8));
      return typed ? text + "/" + r.str() : text;
    });
  });
}
inline std::vector<std::string> hubs_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) {
    return r.list([&r] {
      // The node is read before the degree for the same reason, so node 3 with degree 4 gives
      // "3:4".
      std::string node = std::to_string(r.u(8));
      return node + ":" + std::to_string(r.u(8));
    });
  });
}
inline std::vector<std::string> hits_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) {
    return r.list([&r] {
      std::string text = std::to_string(r.u(8));
      // The depth is 4 bytes wide. The += keeps it after the node id.
      text += "@" + std::to_string(r.u(4));
      // The via edge and the parent are read in separate statements so that the edge comes first.
      const std::string via = optional_u64(r);
      const std::string parent = optional_u64(r);
      // The short form is used only when both are absent. If just one is absent, it prints as "-",
      // for example "4@1 via - from 2".
      if (via == "-" && parent == "-") return text;
      return text + " via " + via + " from " + parent;
    });
  });
}
// A path is a list of steps, then a list of node ids, then a list of edge ids. The steps build
// their text through the captured string, and the list's own result is discarded.
inline std::string path(BeReader& r) {
  std::string steps;
  r.list([&r, &steps] {
    const std::string node = std::to_string(r.u(8));
    const std::string via = optional_u64(r);
    // The edge type is an optional text: a tag byte, then the text when the tag is nonzero.
    const std::string type = r.u(1) == 0 ? "-" : r.str();
    // A step with neither edge nor type prints as the bare node. Steps (1,-,-) then (2,5,"t") give
    // "1 -5:t-> 2".
    steps += (via == "-" && type == "-") ? node : " -" + via + ":" + type + "-> " + node;
    return std::string();
  });
  auto numbers = [&r] { return r.list([&r] { return std::to_string(r.u(8)); }); };
  // The node list is read in its own statement, before the edge list, so that the two numbers()
  // calls happen in wire order.
  const std::string nodes = BeReader::join(numbers());
  return steps + " | nodes [" + nodes + "] | edges [" + BeReader::join(numbers()) + "]";
}
inline std::string optional_path_text(const Bytes& b) {
  // Tag 0 means there is no path; anything else is followed by a path.
  return read_all(b, [](BeReader& r) { return r.u(1) == 0 ? std::string("none") : path(r); });
}
// An optional FfiWeightedPath: the path, then " | cost <cost>".
inline std::string optional_weighted_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) {
    if (r.u(1) == 0) return std::string("none");
    std::string text = path(r);
    char cost[32];
    // The 8 cost bytes are reinterpreted as a double, and %g prints 2.5 as "2.5" and 3.0 as "3".
    std::snprintf(cost, sizeof cost, "%g", std::bit_cast<double>(r.u(8)));
    return text + " | cost " + cost;
  });
}
inline std::string optional_node_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) {
    if (r.u(1) == 0) return std::string("none");
    // The id, the label and the properties are read in that wire order, one statement each, before
    // they are joined.
    std::string id = std::to_string(r.u(8));
    std::string label = r.str();
    return id + " " + label + " " + r.map();
  });
}
inline std::string optional_edge_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) {
    if (r.u(1) == 0) return std::string("none");
    // On the wire, from and to both come before the type, but the text prints from-type->to.
    // Reading each into a variable first keeps the reads in wire order.
    std::string id = std::to_string(r.u(8));
    std::string from = std::to_string(r.u(8));
    std::string to = std::to_string(r.u(8));
    std::string type = r.str();
    return id + " " + from + "-" + type + "->" + to + " " + r.map();
  });
}
inline std::vector<std::string> property_indexes_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) {
    return r.list([&r] {
      std::string label = r.str();
      // The label is read in the statement above, so that "Person" then "name" gives
      // "Person.name".
      return label + "." + r.str();
    });
  });
}
// An FfiSyncResult.
struct SyncResult {
  std::vector<std::uint64_t> node_ids;
  std::vector<std::uint64_t> edge_ids;
  // Holds one list per row entry, with each primary-key value as the text r.value() gives.
  std::vector<std::vector<std::string>> row_pks;
};
inline SyncResult sync_result(const Bytes& b) {
  return read_all(b, [](BeReader& r) {
    SyncResult out;
    out.node_ids = ids(r);
    out.edge_ids = ids(r);
    // The count is read from the reply itself.
    const std::int32_t n = r.count();
    // The loop bound rejects any count above 1000 and reads no rows at all then; a negative count
    // also reads none.
    for (std::int32_t i = 0; i < n && n <= 1000; ++i) {
      out.row_pks.push_back(r.list([&r] { return r.value(); }));
    }
    return out;
  });
}

// ---- The calls ----

class GraphEngine : public Engine {
 public:
  using Engine::Engine;

  // The label goes through lib().text and the properties through lib().buffer.
  Reply create_node(std::string_view label, const Bytes& props = kNoProps) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_create_node), lib().text(label),
                lib().buffer(props));
  }
  Reply create_edge(std::uint64_t from, std::string_view type, std::uint64_t to,
                    const Bytes& props = kNoProps) const {
    // The ids pass as plain integers between the text and the buffer, in the order the export
    // takes them.
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_create_edge), from, lib().text(type),
                to, lib().buffer(props));
  }
  // The new node's or edge's id, failing the test when the call fails.
  std::uint64_t node(std::string_view label, const Bytes& props = kNoProps) const {
    Reply r = create_node(label, props);
    // EXPECT_TRUE does not stop the test, so a failed call still returns whatever scalar the reply
    // holds.
    EXPECT_TRUE(r.ok()) << r.outcome.text();
    return r.scalar;
  }
  std::uint64_t edge(std::uint64_t from, std::string_view type, std::uint64_t to,
                     const Bytes& props = kNoProps) const {
    Reply r = create_edge(from, type, to, props);
    EXPECT_TRUE(r.ok()) << r.outcome.text();
    return r.scalar;
  }
  Reply create_nodes_bulk(const std::vector<Bytes>& nodes) const {
    // The node entries are joined with row_list into a single buffer.
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_create_nodes_bulk),
                lib().buffer(row_list(nodes)));
  }
  Reply create_edges_bulk(const std::vector<Bytes>& edges) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_create_edges_bulk),
                lib().buffer(row_list(edges)));
  }
  Reply update_node_properties(std::uint64_t id, const Bytes& set, const Bytes& unset) const {
    // set and unset go as two separately encoded buffers; the caller encodes both.
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_update_node_properties), id,
                lib().buffer(set), lib().buffer(unset));
  }
  Reply update_edge_properties(std::uint64_t id, const Bytes& set, const Bytes& unset) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_update_edge_properties), id,
                lib().buffer(set), lib().buffer(unset));
  }
  Reply delete_node(std::uint64_t id) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_delete_node), id);
  }
  Reply delete_edge(std::uint64_t id) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_delete_edge), id);
  }
  Reply cascade_delete(std::uint64_t root, std::string_view containment) const {
    // The root id and the containment text are passed in that order.
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_cascade_delete), root,
                lib().text(containment));
  }
  Reply create_node_index(std::string_view label, std::string_view property) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_create_node_index), lib().text(label),
                lib().text(property));
  }
  Reply drop_node_index(std::string_view label, std::string_view property) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_drop_node_index), lib().text(label),
                lib().text(property));
  }
  Reply rebuild_graph_indexes() const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_rebuild_graph_indexes));
  }
  // Inside GraphEngine, this member hides the free sync_batch builder, so an unqualified
  // sync_batch(...) in class scope finds this call.
  Reply sync_batch(const Bytes& batch) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_sync_batch), lib().buffer(batch));
  }

  Reply get_node(std::uint64_t id) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_get_node), id);
  }
  Reply get_edge(std::uint64_t id) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_get_edge), id);
  }
  Reply find_nodes(std::string_view label, std::string_view property, const Bytes& value) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_find_nodes), lib().text(label),
                lib().text(property), lib().buffer(value));
  }
  Reply nodes_by_label(std::string_view label) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_nodes_by_label), lib().text(label));
  }
  Reply count_nodes(std::string_view label) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_count_nodes), lib().text(label));
  }
  Reply list_node_indexes() const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_list_node_indexes));
  }
  // dir takes direction() bytes. type defaults to the absent-text encoding.
  Reply neighbors(std::uint64_t node, const Bytes& dir, const Bytes& type = no_text()) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_neighbors), node, lib().buffer(dir),
                lib().buffer(type));
  }
  // Unlike neighbors, the type here is a plain text, not an optional one.
  Reply neighbors_in(std::uint64_t node, std::string_view type) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_neighbors_in), node,
                lib().text(type));
  }
  Reply neighbors_out(std::uint64_t node, std::string_view type) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_neighbors_out), node,
                lib().text(type));
  }
  Reply degree(std::uint64_t node, const Bytes& dir, const Bytes& type = no_text()) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_degree), node, lib().buffer(dir),
                lib().buffer(type));
  }
  Reply top_hubs(std::uint32_t k, const Bytes& dir, const Bytes& label = no_text()) const {
    // k goes as a 4-byte unsigned value before the encoded direction and label.
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_top_hubs), k, lib().buffer(dir),
                lib().buffer(label));
  }
  Reply traverse(std::uint64_t start, const Bytes& dir, std::uint32_t max_depth,
                 const Bytes& types = no_texts(), const Bytes& label = no_text()) const {
    // The arguments go in the export's order: start, dir, max_depth, types, label.
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_traverse), start, lib().buffer(dir),
                max_depth, lib().buffer(types), lib().buffer(label));
  }
  Reply find_shortest_path(std::uint64_t start, std::uint64_t target, const Bytes& dir,
                           const Bytes& types = no_texts()) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_find_shortest_path), start, target,
                lib().buffer(dir), lib().buffer(types));
  }
  Reply find_weighted_path(std::uint64_t start, std::uint64_t target, const Bytes& dir,
                           std::string_view weight_property, double default_weight,
                           const Bytes& types = no_texts()) const {
    // types is passed before weight_property and default_weight, although it comes last in this
    // method's parameters.
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_find_weighted_path), start, target,
                lib().buffer(dir), lib().buffer(types), lib().text(weight_property),
                default_weight);
  }
};

}  // namespace vekdb::ffi::testing
