// Fuzzes a vector index whose stored state is arbitrary: metadata, node records, neighbour lists
// and the key map come from the input. Opening it, searching it, inserting into it and removing
// from it must end in a result or an error, never a crash, a hang or a huge allocation (widths
// and caps come from the metadata unchecked). Records that decode must encode back to themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ann_fuzz_input.h"
#include "kv/mem_store.h"
#include "relational/catalog.h"
#include "relational/search/ann_index.h"
#include "relational/search/ann_keys.h"
#include "relational/search/hnsw_insert.h"
#include "relational/search/hnsw_remove.h"
#include "relational/search/hnsw_search.h"

using namespace vekdb;
using namespace vekdb::relational;

namespace {

void check_round_trips(const fuzz::AnnFuzzEntry& e) {
  if (e.space == 0) {
    auto meta = decode_ann_meta(e.value);
    if (meta && e.value.substr(0, encode_ann_meta(*meta).size()) != encode_ann_meta(*meta)) {
      __builtin_trap();
    }
  } else if (e.space == 1) {
    auto node = decode_ann_node(e.value);
    if (node &&
        encode_ann_node((*node)->level(), (*node)->pk_bytes(), (*node)->vector()) != e.value) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::uint64_t ef = static_cast<std::uint8_t>(in[0]);
  const auto entries = fuzz::parse_ann_fuzz_entries(in.substr(1));

  auto store = kv::new_mem_store();
  auto txn = *store->kv_begin_write();
  const std::string_view spaces[] = {kMetaKeyspace, ann_vectors_keyspace("t", "v"),
                                     ann_links_keyspace("t", "v"), ann_pk_keyspace("t", "v")};
  std::string removed("\x80\0\0\0\0\0\0\x01", 8);
  for (const fuzz::AnnFuzzEntry& e : entries) {
    check_round_trips(e);
    const std::string key = e.space == 0 ? ann_meta_key("t", "v") : std::string(e.key);
    (void)txn->kv_put(spaces[e.space], key, e.value);
    if (e.space == 3) removed = key;
  }

  auto index = load_ann_meta(*txn, "t", "v");
  if (!index || !*index) return 0;
  AnnIndex& ann = **index;
  const std::vector<float> query{0.5f, -0.25f, 1.0f, 2.0f};
  (void)hnsw_search(ann, *txn, query, ef);
  (void)hnsw_remove_vector(ann, *txn, removed);
  const std::size_t dim = ann.ann_meta.count > 0 && ann.ann_meta.dim <= 64 ? ann.ann_meta.dim : 3;
  std::vector<float> vector(dim, 0.5f);
  if (!vector.empty()) vector[0] = 1.0f;
  (void)hnsw_insert_vector(ann, *txn, std::string("\x80\0\0\0\0\0\0\x63", 8), std::move(vector));
  (void)hnsw_search(ann, *txn, query, ef);
  return 0;
}
