// Writes small valid inputs for every fuzz target into <dir>/<target>/, so fuzzing starts from
// real headers, manifests, log frames, segments, whole database files, stored maps, graph records,
// SQL statements and vector indexes instead of from nothing.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "ann_fuzz_input.h"
#include "graph/graph_records.h"
#include "kv/mem_store.h"
#include "lsm/checksum.h"
#include "lsm/file_header.h"
#include "lsm/lsm_compaction.h"
#include "lsm/lsm_store.h"
#include "lsm/manifest.h"
#include "lsm/sstable_writer.h"
#include "lsm/wal.h"
#include "os/fault_file_system.h"
#include "relational/catalog.h"
#include "relational/search/ann_index.h"
#include "relational/search/ann_keys.h"
#include "relational/search/hnsw_insert.h"
#include "value/prop_codec.h"
#include "value/record_codec.h"

using namespace vekdb;
using namespace vekdb::lsm;

namespace {

// Creates the directory and any missing parents first, then writes the bytes in binary mode, so no
// newline translation happens; a file of the same name is truncated and replaced.
void put(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Builds a segment in a throwaway in-memory file system and returns the file's bytes; the entry
// count passed to the writer is the size of `entries`.
std::string segment(const std::vector<SpanEntrySource::Entry>& entries, SstableWriteOptions opt) {
  os::FaultFileSystem fs;
  auto file = std::shared_ptr<os::File>(*fs.open("s", os::OpenMode::kCreate));
  SpanEntrySource source(entries);
  (void)sstable_write(file, 1, source, entries.size(), opt);
  return *fs.contents("s");
}

// Assembles a segment by hand, without the writer: two entries (a value for "a", none for "b"), a
// bloom filter sized for two keys holding both, an index record, and a footer of three integers.
std::string legacy_segment() {
  std::string data;
  append_entry(data, "a", "1");
  append_entry(data, "b", std::nullopt);
  BloomFilter bloom = bloom_new(2);
  bloom_insert(bloom, "a");
  bloom_insert(bloom, "b");
  const std::string b = encode_bloom(bloom);
  value::RecordWriter index;
  index.put_bytes("a");
  index.put_bytes("b");
  index.put_size(1);
  index.put_bytes("a");
  index.put_u64(0);
  // The footer is 24 bytes: the data length, the data plus bloom length, and the index length,
  // each as 8 bytes.
  std::string footer;
  for (std::uint64_t v :
       {std::uint64_t{data.size()}, data.size() + b.size(), std::uint64_t{index.size()}}) {
    // Shifting by 56, 48, ..., 0 writes each value most significant byte first; a data length of
    // 300 gives six zero bytes, then 0x01 and 0x2C.
    for (int i = 7; i >= 0; --i) footer.push_back(static_cast<char>(v >> (8 * i)));
  }
  return data + b + index.bytes() + footer;
}

// A vector index ("t"."v") of `count` vectors built by insertion, in the fuzz target's input form
// (ef 16 first).
std::string ann_index_input(relational::VectorMetric metric, std::uint32_t m, int count) {
  using namespace vekdb::relational;
  // The index is built in a scratch in-memory store, and its rows are then copied out into the
  // fuzz input.
  auto store = kv::new_mem_store();
  auto txn = *store->kv_begin_write();
  AnnMeta meta;
  meta.metric = static_cast<std::uint8_t>(metric);
  meta.m = m;
  meta.ef_construction = 8;
  (void)txn->kv_put(kMetaKeyspace, ann_meta_key("t", "v"), encode_ann_meta(meta));
  // The index object is loaded from the meta row just written, so it starts from exactly the
  // metric, m and ef_construction set here.
  AnnIndex index = std::move(**load_ann_meta(*txn, "t", "v"));
  for (int i = 0; i < count; ++i) {
    std::string key;
    // Ids are 0..count-1 with the top bit set; i = 3 gives 0x8000000000000003.
    append_ann_id(key, static_cast<std::uint64_t>(i) ^ (1ull << 63));
    (void)hnsw_insert_vector(index, *txn, key,
                             {static_cast<float>(i % 7), static_cast<float>(i % 3) - 1.0f, 0.5f});
  }
  std::string out(1, '\x10');
  // Entry 0, with an empty key, holds the index meta as it stands after the inserts.
  fuzz::append_ann_fuzz_entry(out, 0, "", encode_ann_meta(index.ann_meta));
  const std::string_view spaces[] = {index.vectors_keyspace, index.links_keyspace,
                                     index.pk_keyspace};
  // The tag of each entry is 1 + the keyspace's position: 1 for vectors, 2 for links, 3 for
  // primary keys, each keyspace's pairs in scan order.
  for (std::uint8_t s = 0; s < 3; ++s) {
    auto items = txn->kv_scan(spaces[s], kv::Bound::unbounded(), kv::Bound::unbounded());
    for (const kv::KvPair& p : *items) {
      fuzz::append_ann_fuzz_entry(out, static_cast<std::uint8_t>(s + 1), p.key, p.value);
    }
  }
  return out;
}

}  // namespace

// Takes exactly one argument, the corpus root; otherwise prints usage and exits with status 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];

  // Header and manifest: a new database, one after a flush, and a version-1 slot.
  const std::string m0 = encode_manifest_at(Manifest{1, {}, 0}, 128);
  // One header slot, 64 zero bytes, then the manifest m0.
  const std::string new_db = encode_header_slot(1, 128, m0) + std::string(64, '\0') + m0;
  put(root / "header_manifest", "new", new_db);
  // The two entries' ranges run back to back: 152 + 96 = 248 and 248 + 120 = 368, where m1 itself
  // is encoded.
  const std::string m1 = encode_manifest_at(Manifest{3, {{1, 152, 96}, {2, 248, 120}}, 0}, 368);
  // Two header slots, m0, 216 filler bytes (368 - 152), then m1.
  put(root / "header_manifest", "flushed",
      encode_header_slot(1, 128, m0) + encode_header_slot(2, 368, m1) + m0 + std::string(216, 's') +
          m1);
  // An 8-byte tag, the 4-byte big-endian integer 1, eight zero bytes, then two 8-byte big-endian
  // integers, 128 and 24.
  std::string v1 = "VEKDBLS1" + std::string("\0\0\0\1", 4) + std::string(8, '\0') +
                   std::string(7, '\0') + '\x80' + std::string(7, '\0') + '\x18';
  std::string crc;
  const std::uint32_t c = crc32(v1);
  // The CRC-32 of those bytes follows them, most significant byte first.
  for (int i = 3; i >= 0; --i) crc.push_back(static_cast<char>(c >> (8 * i)));
  // After the CRC come 88 zero bytes, then m0.
  put(root / "header_manifest", "v1", v1 + crc + std::string(24 + 64, '\0') + m0);

  // Log: a few frames, a delete, an empty batch, a torn tail.
  {
    os::FaultFileSystem fs;
    auto f = *fs.open("w", os::OpenMode::kCreate);
    // A put and a delete; std::nullopt stands for the deleted value.
    const std::vector<WalRecordView> a = {{"k", "v"}, {"gone", std::nullopt}};
    // The explicit length 8 takes in the leading 0x04 byte and the seven letters.
    const std::vector<WalRecordView> b = {{std::string_view("\x04meta"
                                                            "key",
                                                            8),
                                           "value"}};
    (void)wal_append_frame(*f, a);
    (void)wal_append_frame(*f, {});
    (void)wal_append_frame(*f, b);
    put(root / "wal_replay", "frames", *fs.contents("w"));
    // The torn copy drops the last 3 bytes of the final frame.
    put(root / "wal_replay", "torn", fs.contents("w")->substr(0, fs.contents("w")->size() - 3));
  }

  // Segments: empty, raw, compressed, several blocks with tombstones, legacy.
  put(root / "sstable", "empty", segment({}, {}));
  // The same first field as the lz4 segment, with the second false for raw blocks and true for
  // compressed ones.
  put(root / "sstable", "raw",
      segment({{"a", "1"}, {"b", std::nullopt}, {"c", "3"}}, {4096, false}));
  const std::string run(300, 'r');
  put(root / "sstable", "lz4", segment({{"a", run}, {"b", run}}, {4096, true}));
  {
    std::vector<std::string> keys;
    // key100..key139 all have the same length, so they sort in the order of their numbers.
    for (int i = 0; i < 40; ++i) keys.push_back("key" + std::to_string(100 + i));
    std::vector<SpanEntrySource::Entry> entries;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Every fifth entry (i = 0, 5, ..., 35, 8 of the 40) has no value; the others use their key
      // as value.
      entries.push_back(
          {keys[i], i % 5 == 0 ? std::nullopt : std::optional<std::string_view>(keys[i])});
    }
    // 64-byte blocks spread the 40 entries over several blocks.
    put(root / "sstable", "blocks", segment(entries, {64, true}));
  }
  put(root / "sstable", "legacy", legacy_segment());

  // Whole databases: commits in the log only, flushed into segments (raw blocks), and compacted.
  for (const auto& [name, flush_bytes, compression, compact] :
       {std::tuple{"log", std::uint64_t{1} << 20, true, false},
        std::tuple{"segments", std::uint64_t{120}, false, false},
        std::tuple{"compacted", std::uint64_t{120}, true, true}}) {
    os::FaultFileSystem fs;
    LsmOptions options;
    options.memtable_flush_bytes = flush_bytes;
    options.block_size_bytes = 64;
    options.compression = compression;
    auto store = *open_lsm_store(fs, "db", options);
    // Twelve commits, each putting t/k(i % 5) with 10 + i copies of one letter (i = 11 gives 21
    // 'l's); for i = 0, 3, 6 and 9 the second write deletes t/k1 instead of putting a/i.
    for (int i = 0; i < 12; ++i) {
      auto txn = *store->kv_begin_write();
      (void)txn->kv_put("t", "k" + std::to_string(i % 5), std::string(10 + i, 'a' + i));
      (void)(i % 3 ? txn->kv_put("a", std::to_string(i), "v") : txn->kv_delete("t", "k1"));
      (void)txn->kv_commit();
    }
    // Compaction runs once, after all twelve commits.
    if (compact) (void)lsm_compact(*store);
    put(root / "store_open", name, *fs.contents("db"));
  }

  // Stored maps.
  value::PropMap map;
  // A map with an integer, a string, the list [1.5, null] and a nested map {b: true}.
  map.insert("a", value::PropValue::integer(5));
  map.insert("s", value::PropValue::str("text"));
  value::PropList list;
  list.push_back(value::PropValue::floating(1.5));
  list.push_back(value::PropValue::null());
  map.insert("l", value::PropValue::list(std::move(list)));
  value::PropMap inner;
  inner.insert("b", value::PropValue::boolean(true));
  map.insert("m", value::PropValue::map(std::move(inner)));
  put(root / "prop_codec", "map", *value::encode_prop_map(map));
  // Eight zero bytes, as the second prop_codec input.
  put(root / "prop_codec", "empty", std::string(8, '\0'));
  // Punctuation, a hyphen, single and doubled stars, an underscore and digits inside a word.
  put(root / "fulltext_query", "words", "Hello, World! data-base* foo**bar snake_case x86");
  put(root / "fulltext_query", "unicode",
      "\xC3\x80"
      "B\xC2\xB2 \xCE\xA3\xCE\x91\xCE\xA3 \xC4\xB0\xE3\x80\x80na\xC3\xAFve*");

  // Stored graph records.
  put(root / "graph_records", "node", *graph::encode_node_record({"Person", map}));
  put(root / "graph_records", "edge", *graph::encode_edge_record({1, 2, "knows", map}));

  // SQL statements of every kind, with literals of every form.
  const char* statements[] = {
      "SELECT a, b.c AS x, count(*), SUM(n) s FROM t WHERE (a = 1 OR NOT b IN (1, 'x', NULL)) AND "
      "c BETWEEN ? AND ?3 AND d LIKE 'p%' AND e IS NOT NULL GROUP BY a ORDER BY a DESC LIMIT 10 "
      "OFFSET $o;",
      "INSERT OR REPLACE INTO t (id, v) VALUES (1, [1, -2.5, {k: x'0aff'}]), (:p, TIMESTAMP "
      "'2024-01-02T03:04:05.5+01:00')",
      "UPDATE t SET a == uuid '550e8400-e29b-41d4-a716-446655440000' WHERE 5 < a -- note\n",
      "DELETE FROM \"select\" WHERE `x` CONTAINS 'a''b' /* c */",
      "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY AUTOINCREMENT, v VARCHAR(20) NOT NULL "
      "DEFAULT 'x', d DECIMAL(10, 2) UNIQUE, UNIQUE (v), INDEX (d))",
      "CREATE INDEX i ON t (v); DROP INDEX IF EXISTS ON t (v); DROP TABLE IF EXISTS t",
      "ALTER TABLE t ADD COLUMN n JSON DEFAULT {a: [true, null]}",
      "ALTER TABLE t DROP COLUMN n",
  };
  // Each statement goes under the same name into both the parse and the run corpus.
  for (std::size_t i = 0; i < std::size(statements); ++i) {
    put(root / "sql_parse", "statement" + std::to_string(i), statements[i]);
    put(root / "sql_run", "statement" + std::to_string(i), statements[i]);
  }
  // Statements that find the fuzzed database's tables t(id, a indexed, b UNIQUE, m) and u.
  const char* runs[] = {
      "SELECT *, m.k FROM t WHERE a >= ? AND b LIKE ?2 OR id IN (1, :a) ORDER BY a DESC LIMIT ?5",
      "SELECT a, count(*), max(b), avg(id) AS v FROM t GROUP BY a ORDER BY v DESC LIMIT 1 OFFSET 1",
      "INSERT INTO t (id, b) VALUES (9, :s), (10, ?)",
      "UPSERT INTO u VALUES (NULL, TIMESTAMP '2024-01-01', 2)",
      "UPDATE t SET a = 3, b = NULL WHERE m.k = 1",
      "DELETE FROM t WHERE NOT (a BETWEEN 1 AND 5)",
      "ALTER TABLE t ADD COLUMN c INT UNIQUE DEFAULT 3",
      "CREATE INDEX ON t (b)",
      "DROP INDEX ON t (b)",
      "ALTER TABLE t DROP b",
      "DROP TABLE u",
  };
  // Named run0, run1, ... so that they sit beside the statementN files in the same directory
  // without replacing them.
  for (std::size_t i = 0; i < std::size(runs); ++i) {
    put(root / "sql_run", "run" + std::to_string(i), runs[i]);
  }

  // Graph queries of every clause, for the graph of fuzz_graph_query.
  const char* graph_queries[] = {
      "MATCH (a:Person {name: 'a'})-[r:KNOWS|:LIVES_IN*1..3 {w: 1}]->(b) WHERE b.age >= 30.0 AND "
      "NOT (b:City OR id(b) IN [1, ?]) RETURN DISTINCT b.name AS n, r ORDER BY n DESC SKIP 0 "
      "LIMIT $n;",
      "match (a)<-[r]-(b)--(c) where a.tags.1 = 1.5 or type(r) starts with 'K' return label(a), "
      "count(*), sum(a.age), avg(a.age), min(b.name), max(c), collect(id(r)) // note",
      "MATCH (x)-[*0..2]-(y) WHERE x.name CONTAINS ? AND y.name ILIKE 'B%' AND x.n IS NULL "
      "RETURN * OFFSET 1",
      "MATCH (n) WHERE id(n) = 2.0 AND n.x<-5 RETURN n, timestamp '2024-01-01', {k: [x'01']}",
  };
  // One file per graph query: query0, query1, and so on.
  for (std::size_t i = 0; i < std::size(graph_queries); ++i) {
    put(root / "graph_query", "query" + std::to_string(i), graph_queries[i]);
  }

  // Vector indexes: one node, and small graphs under two metrics.
  put(root / "ann_graph", "one", ann_index_input(relational::VectorMetric::Euclidean, 4, 1));
  // 24 vectors with m 2, against m 4 for the single-node and cosine indexes.
  put(root / "ann_graph", "euclidean", ann_index_input(relational::VectorMetric::Euclidean, 2, 24));
  put(root / "ann_graph", "cosine", ann_index_input(relational::VectorMetric::Cosine, 4, 12));
  return 0;
}
