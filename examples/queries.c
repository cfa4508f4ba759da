/* queries: the two query languages and explicit transactions, from C.
 *
 * It runs SQL statements with positional and named parameters through `sql`, builds a small graph
 * and asks it a MATCH query with a WHERE clause and an aggregate through `graph_query`, then runs
 * two explicit transactions: one that commits and one that rolls back. The database lives in
 * memory. docs/sql.md and docs/graph-query.md describe the two languages; vekdb.h every function,
 * and vekdb_wire.h the helpers that encode the arguments and read the results.
 *
 * Usage: queries */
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

/* ---- Parameters ----
 *
 * sql and graph_query take the positional parameters as a list of values and the named ones as
 * an optional map from name to value. Both are always passed: no parameters is an empty list and
 * an absent map, not an empty buffer. */

static DalmBuffer no_positional(void) {
  VekWriter w = {0};
  vek_write_count(&w, 0);
  return finish(&w);
}
static DalmBuffer no_named(void) {
  VekWriter w = {0};
  vek_write_none(&w);
  return finish(&w);
}

/* ---- Results ---- */

/* Prints a query result: the columns and the rows, each value in the shortest form that reads
 * back, and the number of rows a write changed; "ok" for a result with none of these. */
static void print_result(DalmBuffer result) {
  VekReader r = vek_reader(result);
  int32_t columns = vek_read_count(&r);
  if (columns > 0) printf("    ");
  for (int32_t c = 0; c < columns; ++c) {
    int32_t n = 0;
    const char* name = vek_read_str(&r, &n);
    printf("%s%.*s", c ? " | " : "", (int)n, name);
  }
  if (columns > 0) printf("\n");
  for (int32_t i = 0, rows = vek_read_count(&r); i < rows && !r.failed; ++i) {
    printf("    ");
    for (int32_t c = 0, n = vek_read_count(&r); c < n && !r.failed; ++c) {
      if (c) printf(" | ");
      vek_print_value(stdout, &r);
    }
    printf("\n");
  }
  uint64_t affected = vek_read_u64(&r);
  if (affected > 0) printf("    affected: %llu\n", (unsigned long long)affected);
  if (affected == 0 && columns == 0) printf("    ok\n");
  if (r.failed) printf("    (the result could not be read)\n");
  release(result);
}

/* The first value of the first row, as an Int (a count, say). */
static long long first_int(DalmBuffer result) {
  VekReader r = vek_reader(result);
  long long v = 0;
  for (int32_t c = 0, columns = vek_read_count(&r); c < columns; ++c) {
    int32_t n = 0;
    vek_read_str(&r, &n);
  }
  if (vek_read_count(&r) > 0 && vek_read_count(&r) > 0 && vek_read_i32(&r) == VEK_INT) {
    v = (long long)vek_read_i64(&r);
  }
  release(result);
  return v;
}

/* ---- SQL ---- */

/* One statement through the engine's sql; the result is the caller's to release. */
static DalmBuffer run(const char* statement, DalmBuffer positional, DalmBuffer named) {
  DalmBuffer result = pontix_vekdb_ffi_fn_method_vekdbengine_sql(ref(), text(statement), positional,
                                                                 named, &status);
  check("sql");
  return result;
}

/* One statement, printed with the parameters it is given (`with`, or NULL) and its result. */
static void sql(const char* statement, const char* with, DalmBuffer positional, DalmBuffer named) {
  printf("  %s\n", statement);
  if (with) printf("    with %s\n", with);
  print_result(run(statement, positional, named));
}

static long long count_people(void) {
  return first_int(run("SELECT COUNT(*) FROM people", no_positional(), no_named()));
}

static void run_sql(void) {
  printf("SQL through sql:\n");
  sql("CREATE TABLE people (id INT PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, city TEXT, "
      "age INT, tags LIST)",
      NULL, no_positional(), no_named());

  /* One statement, run once per person with other parameters: "?" takes the positional
   * parameters in order. The result has one column, id, with the id the row was given. */
  static const char kInsert[] = "INSERT INTO people (name, city, age, tags) VALUES (?, ?, ?, ?)";
  static const struct {
    const char* name;
    const char* city;
    int64_t age;
    const char* tags[2];
  } kPeople[] = {{"Ada", "Oslo", 36, {"math", "engines"}},
                 {"Ben", "Lyon", 31, {"chess", NULL}},
                 {"Cy", "Oslo", 29, {NULL, NULL}},
                 {"Dee", "Lyon", 45, {"math", NULL}}};
  for (int i = 0; i < 4; ++i) {
    VekWriter params = {0};
    vek_write_count(&params, 4);
    vek_write_str_value(&params, kPeople[i].name);
    vek_write_str_value(&params, kPeople[i].city);
    vek_write_int_value(&params, kPeople[i].age);
    size_t tags = kPeople[i].tags[1] ? 2 : kPeople[i].tags[0] ? 1 : 0;
    vek_write_list_value(&params, tags);
    for (size_t t = 0; t < tags; ++t) vek_write_str_value(&params, kPeople[i].tags[t]);
    if (i == 0) printf("  %s\n", kInsert);
    printf("    with %s, %s, %lld, [%s%s%s]: id %lld\n", kPeople[i].name, kPeople[i].city,
           (long long)kPeople[i].age, tags > 0 ? kPeople[i].tags[0] : "", tags > 1 ? ", " : "",
           tags > 1 ? kPeople[i].tags[1] : "",
           first_int(run(kInsert, finish(&params), no_named())));
  }

  /* Named parameters: ":name" takes the value of that name from the map. */
  VekWriter named = {0};
  vek_write_some(&named);
  vek_write_count(&named, 2);
  vek_write_str(&named, "city");
  vek_write_str_value(&named, "Oslo");
  vek_write_str(&named, "tag");
  vek_write_str_value(&named, "math");
  sql("SELECT name, age, tags FROM people WHERE city = :city OR tags CONTAINS :tag ORDER BY age",
      "city = Oslo, tag = math", no_positional(), finish(&named));

  sql("SELECT city, COUNT(*) AS people, AVG(age) AS average_age FROM people GROUP BY city", NULL,
      no_positional(), no_named());

  VekWriter older = {0};
  vek_write_count(&older, 2);
  vek_write_str_value(&older, "Bergen");
  vek_write_int_value(&older, 40);
  sql("UPDATE people SET city = ? WHERE age > ?", "Bergen, 40", finish(&older), no_named());
}

/* ---- The graph ---- */

/* A node labelled Person with a name and an age. */
static uint64_t person(const char* name, int64_t age) {
  VekWriter props = {0};
  vek_write_count(&props, 2);
  vek_write_str(&props, "name");
  vek_write_str_value(&props, name);
  vek_write_str(&props, "age");
  vek_write_int_value(&props, age);
  uint64_t id = pontix_vekdb_ffi_fn_method_vekdbengine_create_node(ref(), text("Person"),
                                                                   finish(&props), &status);
  check("create_node");
  return id;
}

static void knows(uint64_t from, uint64_t to, int64_t since) {
  VekWriter props = {0};
  vek_write_count(&props, 1);
  vek_write_str(&props, "since");
  vek_write_int_value(&props, since);
  pontix_vekdb_ffi_fn_method_vekdbengine_create_edge(ref(), from, text("KNOWS"), to, finish(&props),
                                                     &status);
  check("create_edge");
}

static void run_graph_query(void) {
  uint64_t ada = person("Ada", 36), ben = person("Ben", 31), cy = person("Cy", 29);
  uint64_t dee = person("Dee", 45);
  knows(ada, ben, 2015);
  knows(ada, cy, 2018);
  knows(ben, cy, 2019);
  knows(dee, ada, 2010);
  knows(dee, ben, 2022);
  printf("\nA graph of 4 Person nodes and 5 KNOWS edges, made with create_node and create_edge\n");

  /* Whom each person has known since before a given year: "$since" is a named parameter. */
  static const char kQuery[] =
      "MATCH (p:Person)-[k:KNOWS]->(f:Person) WHERE k.since < $since "
      "RETURN p.name AS person, count(*) AS known, collect(f.name) AS names "
      "ORDER BY known DESC, person";
  VekWriter named = {0};
  vek_write_some(&named);
  vek_write_count(&named, 1);
  vek_write_str(&named, "since");
  vek_write_int_value(&named, 2020);
  printf("graph_query:\n  %s\n    with since = 2020\n", kQuery);
  DalmBuffer result = pontix_vekdb_ffi_fn_method_vekdbengine_graph_query(
      ref(), text(kQuery), no_positional(), finish(&named), &status);
  check("graph_query");
  print_result(result);
}

/* ---- Explicit transactions ---- */

static VekDbTransactionHandle txn;

/* One statement inside the open transaction, printed with its result. */
static void txn_sql(const char* statement) {
  printf("  %s\n", statement);
  DalmBuffer result = pontix_vekdb_ffi_fn_method_vekdbtransaction_sql(
      pontix_vekdb_ffi_fn_clone_vekdbtransaction(txn, &status), text(statement), no_positional(),
      no_named(), &status);
  check("the transaction's sql");
  print_result(result);
}

static void begin(void) {
  txn = pontix_vekdb_ffi_fn_method_vekdbengine_begin_transaction(ref(), &status);
  check("begin_transaction");
}

/* Commits (1) or rolls back (0) the transaction and lets its handle go. */
static void end(int commit) {
  if (commit) {
    pontix_vekdb_ffi_fn_method_vekdbtransaction_commit(txn, &status);
    check("commit");
  } else {
    pontix_vekdb_ffi_fn_method_vekdbtransaction_rollback(txn, &status);
    check("rollback");
  }
  txn = NULL;
}

static void run_transactions(void) {
  printf("\nA transaction that commits:\n");
  begin();
  txn_sql("INSERT INTO people (name, city, age) VALUES ('Eve', 'Oslo', 52)");
  txn_sql("SELECT COUNT(*) AS people FROM people");
  printf("  the engine, meanwhile, still counts %lld people\n", count_people());

  /* While a transaction is open, writes go through it: the engine refuses them. */
  release(pontix_vekdb_ffi_fn_method_vekdbengine_sql(ref(), text("DELETE FROM people"),
                                                     no_positional(), no_named(), &status));
  printf("  a write through the engine fails: ");
  vek_print_failure(stdout, &status);
  printf("\n");
  end(1);
  printf("  committed: the engine counts %lld people\n", count_people());

  printf("\nA transaction that rolls back:\n");
  begin();
  txn_sql("DELETE FROM people WHERE city = 'Oslo'");
  end(0);
  printf("  rolled back: the engine still counts %lld people\n", count_people());
}

int main(void) {
  printf("vekdb queries: SQL, a graph query and explicit transactions, in memory\n\n");
  db = pontix_vekdb_ffi_fn_constructor_vekdbengine_in_memory(&status);
  check("in_memory");

  run_sql();
  run_graph_query();
  run_transactions();

  pontix_vekdb_ffi_fn_method_vekdbengine_close(ref(), &status);
  check("close");
  pontix_vekdb_ffi_fn_free_vekdbengine(db, &status);
  printf("\nClosed.\n");
  return 0;
}
