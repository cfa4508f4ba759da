/* quickstart: a first program against libvekdb_ffi.so.
 *
 * It opens (creates) a database file, registers a table with a UNIQUE column, adds an index,
 * inserts rows, runs a filtered and ordered query and a GROUP BY aggregate, searches the product
 * names by words and a small table of colours by vector, builds a small graph in one sync batch
 * and walks it, and prints the database's statistics. Arguments are encoded in
 * the interface byte format with the helpers of vekdb_wire.h; see vekdb.h for every function and
 * its argument types.
 *
 * Usage: quickstart [database-file]   (default: quickstart.vekdb in the current directory; an
 * existing file of that name is removed first, so every run starts from an empty database) */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "vekdb.h"
#include "vekdb_wire.h"

static DalmCallStatus status;

/* Ends the program when the last call failed, saying what failed. */
static void check(const char* what) {
  if (status.code == 0) return;
  fprintf(stderr, "%s failed: ", what);
  vek_print_failure(stderr, &status);
  fputc('\n', stderr);
  exit(1);
}

/* Every call consumes the handle reference it is given: pass a fresh one each time. */
static VekDbEngineHandle db;
static VekDbEngineHandle ref(void) {
  return pontix_vekdb_ffi_fn_clone_vekdbengine(db, &status);
}

static DalmBuffer text(const char* s) {
  return vek_text(s, &status);
}
static DalmBuffer finish(VekWriter* w) {
  return vek_writer_finish(w, &status);
}
static void release(DalmBuffer b) {
  DalmCallStatus ignored = {0, {0, 0, NULL}};
  ffi_vekdb_ffi_dalmbuffer_free(b, &ignored);
}

/* ---- Building arguments ---- */

/* One FfiColumn: name, kind, nullable, unique, no default. */
static void column(VekWriter* w, const char* name, int32_t kind, int nullable, int unique) {
  vek_write_str(w, name);
  vek_write_i32(w, kind);
  vek_write_bool(w, nullable);
  vek_write_bool(w, unique);
  vek_write_none(w);
}

/* One product row: a map from column name to value. The key (id) is left out: the table hands
 * out ids itself. */
static void product(VekWriter* w, const char* sku, const char* name, const char* category,
                    double price, int64_t stock) {
  vek_write_count(w, 5);
  vek_write_str(w, "sku");
  vek_write_str_value(w, sku);
  vek_write_str(w, "name");
  vek_write_str_value(w, name);
  vek_write_str(w, "category");
  vek_write_str_value(w, category);
  vek_write_str(w, "price");
  vek_write_float_value(w, price);
  vek_write_str(w, "stock");
  vek_write_int_value(w, stock);
}

/* One filter node comparing a column with a value: op, column, one value, no children. */
static void compare_node(VekWriter* w, int32_t op, const char* column_name) {
  vek_write_i32(w, op);
  vek_write_some(w);
  vek_write_str(w, column_name);
  vek_write_count(w, 1); /* the value follows, written by the caller */
}

/* ---- Reading results ---- */

/* The kind of the FfiPropValue at the reader's position, without moving past it. */
static int32_t peek_kind(const VekReader* r) {
  VekReader copy = *r;
  return vek_read_i32(&copy);
}

/* One value as a number: an Int or a Float; any other kind is skipped and reads as 0. */
static double read_number(VekReader* r) {
  switch (peek_kind(r)) {
    case VEK_INT:
      vek_read_i32(r);
      return (double)vek_read_i64(r);
    case VEK_FLOAT:
      vek_read_i32(r);
      return vek_read_f64(r);
    default:
      vek_skip_value(r);
      return 0;
  }
}

/* One value in a cell `width` characters wide (negative: left-aligned); "-" for a missing one. */
static void print_cell(VekReader* r, int width) {
  int32_t n = 0;
  const char* s;
  switch (peek_kind(r)) {
    case VEK_STR:
      vek_read_i32(r);
      s = vek_read_str(r, &n);
      printf("%*.*s", width, (int)n, s);
      break;
    case VEK_INT:
      vek_read_i32(r);
      printf("%*lld", width, (long long)vek_read_i64(r));
      break;
    case VEK_FLOAT:
      vek_read_i32(r);
      printf("%*.2f", width, vek_read_f64(r));
      break;
    default:
      vek_skip_value(r);
      printf("%*s", width, "-");
  }
}

/* Prints the named columns of one FfiRow: its key (the id), then a map of the other columns,
 * which the library lists in no particular order, so the columns are looked up by name. */
static void print_row(VekReader* r, const char* const* columns, const int* widths, int n) {
  VekMapEntry entries[16];
  printf("  ");
  print_cell(r, 3);
  int32_t count = vek_read_map(r, entries, 16);
  for (int i = 0; i < n; ++i) {
    VekReader value;
    printf("  ");
    if (vek_map_get(r, entries, count, columns[i], &value)) {
      print_cell(&value, widths[i]);
    } else {
      printf("%*s", widths[i], "-");
    }
  }
  printf("\n");
}

/* ---- Search ---- */

/* Prints the hits of a search (a list of FfiScoredRow): the score, then one named column. */
static void print_hits(DalmBuffer hits, const char* column_name) {
  VekReader r = vek_reader(hits);
  for (int32_t i = 0, n = vek_read_count(&r); i < n; ++i) {
    VekMapEntry entries[16];
    vek_skip_value(&r); /* the key */
    int32_t count = vek_read_map(&r, entries, 16);
    VekReader value;
    int found = vek_map_get(&r, entries, count, column_name, &value);
    printf("  %8.4f  ", vek_read_f64(&r));
    if (found) {
      print_cell(&value, 0);
    } else {
      printf("-");
    }
    printf("\n");
  }
  if (r.failed) printf("  (the hits could not be read)\n");
  release(hits);
}

/* A full-text index over the products' names, and a word search ranked by BM25. */
static void search_text(void) {
  pontix_vekdb_ffi_fn_method_vekdbengine_create_fulltext_index(ref(), text("products"),
                                                               text("name"), &status);
  check("create_fulltext_index");
  VekWriter no_filter = {0};
  vek_write_count(&no_filter, 0);
  DalmBuffer hits = pontix_vekdb_ffi_fn_method_vekdbengine_search_text(
      ref(), text("products"), text("name"), text("garden hose"), 5, 0, finish(&no_filter),
      &status);
  check("search_text");
  printf("\nProducts whose name matches 'garden hose' (BM25, best first):\n");
  print_hits(hits, "name");
}

/* A table of colours with their red, green and blue parts as a vector, a vector index over it,
 * and the colours nearest to a given one. */
static void search_vectors(void) {
  static const struct {
    const char* name;
    float rgb[3];
  } kColours[] = {{"red", {1, 0, 0}},        {"crimson", {0.86f, 0.08f, 0.24f}},
                  {"orange", {1, 0.65f, 0}}, {"navy", {0, 0, 0.5f}},
                  {"teal", {0, 0.5f, 0.5f}}, {"olive", {0.5f, 0.5f, 0}}};
  VekWriter schema = {0};
  vek_write_str(&schema, "colours");
  vek_write_count(&schema, 3);
  column(&schema, "id", VEK_COLUMN_INT, 0, 0);
  column(&schema, "name", VEK_COLUMN_STR, 0, 0);
  column(&schema, "rgb", VEK_COLUMN_LIST, 0, 0);
  vek_write_str(&schema, "id");
  vek_write_bool(&schema, 1);
  vek_write_count(&schema, 0);
  pontix_vekdb_ffi_fn_method_vekdbengine_create_table(ref(), finish(&schema), &status);
  check("create_table");

  VekWriter rows = {0};
  vek_write_count(&rows, 6);
  for (int i = 0; i < 6; ++i) {
    vek_write_count(&rows, 2);
    vek_write_str(&rows, "name");
    vek_write_str_value(&rows, kColours[i].name);
    vek_write_str(&rows, "rgb");
    vek_write_i32(&rows, VEK_LIST);
    vek_write_count(&rows, 3);
    for (int c = 0; c < 3; ++c) vek_write_float_value(&rows, kColours[i].rgb[c]);
  }
  release(pontix_vekdb_ffi_fn_method_vekdbengine_insert_many(ref(), text("colours"), finish(&rows),
                                                             &status));
  check("insert_many");

  VekWriter metric = {0};
  vek_write_i32(&metric, VEK_METRIC_EUCLIDEAN);
  pontix_vekdb_ffi_fn_method_vekdbengine_create_vector_index(ref(), text("colours"), text("rgb"),
                                                             finish(&metric), 16, 200, &status);
  check("create_vector_index");

  static const float kQuery[3] = {0.9f, 0.2f, 0.1f};
  VekWriter query = {0};
  vek_write_count(&query, 3);
  for (int c = 0; c < 3; ++c) vek_write_f32(&query, kQuery[c]);
  VekWriter by = {0};
  vek_write_i32(&by, VEK_METRIC_EUCLIDEAN);
  VekWriter no_filter = {0};
  vek_write_count(&no_filter, 0);
  VekWriter default_ef = {0};
  vek_write_none(&default_ef);
  DalmBuffer hits = pontix_vekdb_ffi_fn_method_vekdbengine_search_vector(
      ref(), text("colours"), text("rgb"), finish(&query), 3, finish(&by), finish(&no_filter), 0,
      finish(&default_ef), &status);
  check("search_vector");
  printf("\nThe 3 colours nearest to (0.9, 0.2, 0.1) through the vector index (distance):\n");
  print_hits(hits, "name");
}

/* ---- The graph ---- */

static const char* const kPeople[] = {"Ada", "Ben", "Cy"};
static uint64_t person_ids[3];

static const char* person_name(uint64_t id) {
  for (int i = 0; i < 3; ++i) {
    if (person_ids[i] == id) return kPeople[i];
  }
  return "?";
}

static DalmBuffer direction(int32_t variant) {
  VekWriter w = {0};
  vek_write_i32(&w, variant);
  return finish(&w);
}

/* People and who knows whom, in one sync batch. The edges name their ends by position in the
 * batch's own nodes, since those nodes have no ids before the batch runs. */
static void build_graph(void) {
  static const uint32_t kKnows[][2] = {{0, 1}, {1, 2}, {2, 1}};
  VekWriter batch = {0};
  vek_write_count(&batch, 3); /* nodes: label and properties */
  for (int i = 0; i < 3; ++i) {
    vek_write_str(&batch, "Person");
    vek_write_count(&batch, 1);
    vek_write_str(&batch, "name");
    vek_write_str_value(&batch, kPeople[i]);
  }
  vek_write_count(&batch, 0); /* no edges between nodes stored before */
  vek_write_count(&batch, 0); /* no table rows */
  vek_write_count(&batch, 3); /* linked edges */
  for (int i = 0; i < 3; ++i) {
    vek_write_i32(&batch, VEK_NODE_NEW);
    vek_write_u32(&batch, kKnows[i][0]);
    vek_write_str(&batch, "knows");
    vek_write_i32(&batch, VEK_NODE_NEW);
    vek_write_u32(&batch, kKnows[i][1]);
    vek_write_count(&batch, 0); /* no properties */
  }
  DalmBuffer synced =
      pontix_vekdb_ffi_fn_method_vekdbengine_sync_batch(ref(), finish(&batch), &status);
  check("sync_batch");
  VekReader r = vek_reader(synced);
  int32_t nodes = vek_read_count(&r);
  for (int32_t i = 0; i < nodes && i < 3; ++i) person_ids[i] = vek_read_u64(&r);
  int32_t edges = vek_read_count(&r);
  release(synced);
  printf("\nOne sync batch made %d people (node ids %llu, %llu, %llu) and %d 'knows' edges\n",
         (int)nodes, (unsigned long long)person_ids[0], (unsigned long long)person_ids[1],
         (unsigned long long)person_ids[2], (int)edges);
}

static void walk_graph(void) {
  DalmBuffer known = pontix_vekdb_ffi_fn_method_vekdbengine_neighbors_out(ref(), person_ids[0],
                                                                          text("knows"), &status);
  check("neighbors_out");
  VekReader kr = vek_reader(known);
  printf("Ada knows:");
  for (int32_t i = 0, n = vek_read_count(&kr); i < n; ++i) {
    uint64_t node = vek_read_u64(&kr);
    vek_read_u64(&kr); /* the edge's id */
    printf(" %s", person_name(node));
  }
  printf("\n");
  release(known);

  VekWriter all_types = {0};
  vek_write_none(&all_types);
  DalmBuffer path = pontix_vekdb_ffi_fn_method_vekdbengine_find_shortest_path(
      ref(), person_ids[0], person_ids[2], direction(VEK_DIRECTION_OUT), finish(&all_types),
      &status);
  check("find_shortest_path");
  VekReader pr = vek_reader(path);
  printf("Shortest path from Ada to Cy:");
  if (vek_read_u8(&pr)) {
    for (int32_t i = 0, n = vek_read_count(&pr); i < n; ++i) { /* the steps */
      uint64_t node = vek_read_u64(&pr);
      if (vek_read_u8(&pr)) vek_read_u64(&pr); /* the edge walked to reach it */
      int32_t len = 0;
      if (vek_read_u8(&pr)) vek_read_str(&pr, &len); /* that edge's type */
      printf("%s%s", i ? " -> " : " ", person_name(node));
    }
    for (int32_t i = 0, n = vek_read_count(&pr); i < n; ++i) vek_read_u64(&pr); /* node ids */
    printf(" (%d edges)\n", (int)vek_read_count(&pr));
  } else {
    printf(" none\n");
  }
  release(path);

  VekWriter any_type = {0};
  vek_write_none(&any_type);
  uint64_t degree = pontix_vekdb_ffi_fn_method_vekdbengine_degree(
      ref(), person_ids[1], direction(VEK_DIRECTION_BOTH), finish(&any_type), &status);
  check("degree");
  printf("Ben has %llu edges, in and out\n", (unsigned long long)degree);
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "quickstart.vekdb";
  remove(path);
  printf("vekdb quickstart: database file %s\n\n", path);

  db = pontix_vekdb_ffi_fn_constructor_vekdbengine_open(text(path), &status);
  check("open");

  /* A table of products: an auto-increment key, a UNIQUE sku, and an index on category. */
  VekWriter schema = {0};
  vek_write_str(&schema, "products");
  vek_write_count(&schema, 6);
  column(&schema, "id", VEK_COLUMN_INT, 0, 0);
  column(&schema, "sku", VEK_COLUMN_STR, 0, 1);
  column(&schema, "name", VEK_COLUMN_STR, 0, 0);
  column(&schema, "category", VEK_COLUMN_STR, 1, 0);
  column(&schema, "price", VEK_COLUMN_FLOAT, 1, 0);
  column(&schema, "stock", VEK_COLUMN_INT, 1, 0);
  vek_write_str(&schema, "id"); /* primary key */
  vek_write_bool(&schema, 1);   /* auto-increment */
  vek_write_count(&schema, 0);  /* no declared indexes: UNIQUE columns are indexed anyway */
  int8_t created =
      pontix_vekdb_ffi_fn_method_vekdbengine_create_table(ref(), finish(&schema), &status);
  check("create_table");
  printf("Created table 'products' (sku is UNIQUE): %s\n", created ? "yes" : "no");

  pontix_vekdb_ffi_fn_method_vekdbengine_create_index(ref(), text("products"), text("category"),
                                                      &status);
  check("create_index");
  printf("Added an index on 'category'\n");

  /* One row on its own; the result is the key the table gave it. */
  VekWriter one = {0};
  product(&one, "HAM-01", "Claw hammer", "tools", 14.50, 30);
  DalmBuffer key =
      pontix_vekdb_ffi_fn_method_vekdbengine_insert(ref(), text("products"), finish(&one), &status);
  check("insert");
  VekReader kr = vek_reader(key);
  printf("Inserted 'Claw hammer' with id ");
  vek_print_value(stdout, &kr);
  printf("\n");
  release(key);

  /* Several rows in one atomic call. */
  VekWriter rows = {0};
  vek_write_count(&rows, 6);
  product(&rows, "DRL-20", "Cordless drill", "tools", 89.90, 12);
  product(&rows, "SAW-05", "Hand saw", "tools", 22.00, 18);
  product(&rows, "GLV-11", "Work gloves", "garden", 6.50, 120);
  product(&rows, "HOS-25", "Garden hose 25 m", "garden", 31.00, 9);
  product(&rows, "LMP-03", "Desk lamp", "home", 27.50, 40);
  product(&rows, "MUG-02", "Enamel mug", "home", 8.00, 75);
  DalmBuffer keys = pontix_vekdb_ffi_fn_method_vekdbengine_insert_many(ref(), text("products"),
                                                                       finish(&rows), &status);
  check("insert_many");
  VekReader ks = vek_reader(keys);
  int32_t nkeys = vek_read_count(&ks);
  printf("Inserted %d more products with ids", (int)nkeys);
  for (int32_t i = 0; i < nkeys; ++i) {
    printf(i ? ", " : " ");
    vek_print_value(stdout, &ks);
  }
  printf("\n");
  release(keys);

  /* The UNIQUE constraint at work: a second product with the sku HAM-01 is refused. */
  VekWriter dup = {0};
  product(&dup, "HAM-01", "Another hammer", "tools", 9.99, 1);
  release(pontix_vekdb_ffi_fn_method_vekdbengine_insert(ref(), text("products"), finish(&dup),
                                                        &status));
  printf("A second product with sku HAM-01 is refused:\n  ");
  vek_print_failure(stdout, &status);
  printf("\n\n");

  /* SELECT ... WHERE category = 'tools' ORDER BY price DESC LIMIT 10 */
  VekWriter query = {0};
  vek_write_count(&query, 1); /* filter: one node */
  compare_node(&query, VEK_OP_EQ, "category");
  vek_write_str_value(&query, "tools");
  vek_write_count(&query, 0); /* no children */
  vek_write_count(&query, 1); /* order_by: price, descending */
  vek_write_str(&query, "price");
  vek_write_bool(&query, 1);
  vek_write_u64(&query, 0); /* offset */
  vek_write_some(&query);   /* limit */
  vek_write_u64(&query, 10);
  vek_write_none(&query); /* every column */
  DalmBuffer found = pontix_vekdb_ffi_fn_method_vekdbengine_select(ref(), text("products"),
                                                                   finish(&query), &status);
  check("select");
  static const char* const kColumns[] = {"sku", "name", "price", "stock"};
  static const int kWidths[] = {-8, -18, 8, 6}; /* negative: left-aligned */
  printf("Tools, most expensive first (category = 'tools' ORDER BY price DESC):\n");
  printf("  %3s  %-8s  %-18s  %8s  %6s\n", "id", "sku", "name", "price", "stock");
  VekReader fr = vek_reader(found);
  for (int32_t i = 0, n = vek_read_count(&fr); i < n; ++i) print_row(&fr, kColumns, kWidths, 4);
  release(found);

  /* SELECT category, COUNT(*), SUM(stock), AVG(price), MAX(price) GROUP BY category */
  VekWriter all = {0};
  vek_write_count(&all, 0); /* no filter */
  vek_write_count(&all, 0); /* no order */
  vek_write_u64(&all, 0);
  vek_write_none(&all);
  vek_write_none(&all);
  VekWriter group_by = {0};
  vek_write_count(&group_by, 1);
  vek_write_str(&group_by, "category");
  VekWriter aggs = {0};
  static const int32_t kFuncs[] = {VEK_AGG_COUNT, VEK_AGG_SUM, VEK_AGG_AVG, VEK_AGG_MAX};
  static const char* const kAggColumns[] = {NULL, "stock", "price", "price"};
  vek_write_count(&aggs, 4);
  for (int i = 0; i < 4; ++i) {
    vek_write_i32(&aggs, kFuncs[i]);
    if (kAggColumns[i] == NULL) {
      vek_write_none(&aggs);
    } else {
      vek_write_some(&aggs);
      vek_write_str(&aggs, kAggColumns[i]);
    }
  }
  DalmBuffer groups = pontix_vekdb_ffi_fn_method_vekdbengine_aggregate(
      ref(), text("products"), finish(&all), finish(&group_by), finish(&aggs), &status);
  check("aggregate");
  printf("\nPer category (GROUP BY category):\n");
  printf("  %-8s  %8s  %14s  %13s  %13s\n", "category", "products", "units in stock",
         "average price", "highest price");
  VekReader gr = vek_reader(groups);
  for (int32_t i = 0, n = vek_read_count(&gr); i < n; ++i) {
    printf("  ");
    for (int32_t g = 0, groups_n = vek_read_count(&gr); g < groups_n; ++g) print_cell(&gr, -8);
    vek_read_count(&gr); /* one value per aggregate, in the order asked for */
    printf("  %8.0f", read_number(&gr));
    printf("  %14.0f", read_number(&gr));
    printf("  %13.2f", read_number(&gr));
    printf("  %13.2f\n", read_number(&gr));
  }
  if (gr.failed) printf("  (the aggregate result could not be read)\n");
  release(groups);

  search_text();
  search_vectors();

  build_graph();
  walk_graph();

  /* The graph's size, row counts per table and the storage figures of the file. */
  DalmBuffer stats = pontix_vekdb_ffi_fn_method_vekdbengine_stats(ref(), &status);
  check("stats");
  VekReader sr = vek_reader(stats);
  printf("\nStorage statistics:\n");
  unsigned long long graph_nodes = vek_read_u64(&sr);
  printf("  graph: %llu nodes, %llu edges\n", graph_nodes, (unsigned long long)vek_read_u64(&sr));
  for (int32_t i = 0, n = vek_read_count(&sr); i < n; ++i) {
    int32_t k = 0;
    const char* table = vek_read_str(&sr, &k);
    printf("  table %.*s: %llu rows\n", (int)k, table, (unsigned long long)vek_read_u64(&sr));
  }
  if (vek_read_u8(&sr)) { /* present for an on-disk database */
    unsigned long long file_bytes = vek_read_u64(&sr);
    unsigned segments = vek_read_u32(&sr);
    vek_read_u32(&sr); /* legacy segments */
    vek_read_u64(&sr); /* segment bytes */
    vek_read_u64(&sr); /* segment entries */
    unsigned long long memtable_entries = vek_read_u64(&sr);
    vek_read_u64(&sr); /* memtable bytes */
    unsigned long long wal_bytes = vek_read_u64(&sr);
    printf("  file: %llu bytes, %u sorted segments, %llu entries in memory, %llu bytes of log\n",
           file_bytes, segments, memtable_entries, wal_bytes);
  }
  release(stats);

  pontix_vekdb_ffi_fn_method_vekdbengine_close(ref(), &status);
  check("close");
  pontix_vekdb_ffi_fn_free_vekdbengine(db, &status);
  printf("\nClosed. The data stays in %s; run again to start afresh.\n", path);
  return 0;
}
