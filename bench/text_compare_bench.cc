// Full-text search beside SQLite's FTS5 on the same documents, in one run: this engine through the
// exported functions of libvekdb_ffi.so (a table of rows, create_fulltext_index over them,
// insert_many, search_text; arguments written and hits read in the interface byte format), SQLite
// through its C API with an FTS5 table (tokenizer unicode61). One thread, one query at a time,
// fixed seeds.
//
// Documents: 20,000 of 40 to 60 words drawn from a Zipf distribution (s = 1.1) over 10,000 made-up
// ASCII words, then 2,000 more of the same kind.
//
//   build    ours: create_fulltext_index over the 20,000 inserted rows (the rows' insertion is
//            given beside it, not counted); SQLite: the 20,000 documents inserted into the FTS5
//            table in one transaction, then FTS5's 'optimize' (merging its segments into one, as
//            its docs advise after a bulk load), timed apart: the ratio is given without it and
//            with it. In memory, and on disk (SQLite in WAL mode with synchronous=FULL, so that
//            both sync their commits).
//   insert   the 2,000 further documents with the index live, in memory: one insert_many call /
//            one SQLite transaction. FTS5 is optimised again afterwards (not timed), so that
//            the queries meet an optimised index.
//   queries  500 of each class, limit 10, over the 22,000 documents in memory:
//              common   one word of the 20 most frequent
//              rare     one word that occurs in 2 to 20 documents
//              two      two words of ranks 10 to 500, either (FTS5: "a OR b")
//              two-all  the same pairs, both (match_all; FTS5's implicit AND: "a b")
//              prefix   the first three letters of a word of ranks 1 to 1,000 and '*'
//            FTS5 ranks by ORDER BY bm25(docs) LIMIT 10.
// The scores differ (FTS5's bm25 has another idf and is negative, better being lower), so the
// rankings are compared: "overlap" is |ours ∩ FTS5| / |FTS5| over the top ten, and "overlap, ties
// forgiven" counts one of our hits as agreeing when FTS5 scores it at least as well as its own
// tenth, so that a different pick among equally scored documents is not held against either side.
// Every figure is the median over the rounds; the two sides take turns going first.
//
// Usage: text_compare_bench [rounds] [directory]   (default 3 rounds; on-disk builds go in a fresh
// folder under the system temp folder)
//        text_compare_bench profile <what> [file] (for a profiler, ours alone for 20 s: the queries
// of one class, or "build" / "insert": the build or the live inserts over and over, in memory or
// in the file given)
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compare_util.h"
#include "vekdb_client.h"

namespace {

using namespace vekdb::bench;
using Ids = std::vector<std::int64_t>;

constexpr int kDocs = 20'000;
constexpr int kMoreDocs = 2'000;
constexpr int kVocabulary = 10'000;
constexpr double kZipfS = 1.1;
constexpr int kQueriesPerClass = 500;
constexpr std::uint32_t kLimit = 10;
constexpr std::size_t kRowsPerCall = 2'000;

// ---- Documents and queries ----

// Word i (0 is the most frequent): distinct lower-case syllables, one per base-16 digit of i, at
// least two of them, so that words share prefixes as a language's do.
std::string word(int i) {
  static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo",
                                     "be", "da", "fu", "go", "hi", "jo", "pe", "zu"};
  std::string w;
  const int n = 2 + i % 3;
  for (int k = 0; k < n || i > 0; ++k, i /= 16) w += kSyllables[i % 16];
  return w;
}

struct Corpus {
  std::vector<std::string> words;
  std::vector<std::string> docs;  // kDocs, then kMoreDocs; document i has key i + 1
  std::vector<int> doc_freq;      // per word, over all documents

  Corpus() : words(kVocabulary), doc_freq(kVocabulary) {
    for (int i = 0; i < kVocabulary; ++i) words[i] = word(i);
    std::vector<double> weights;
    for (int r = 1; r <= kVocabulary; ++r) weights.push_back(1.0 / std::pow(r, kZipfS));
    std::discrete_distribution<int> zipf(weights.begin(), weights.end());
    std::mt19937_64 rng(42);
    for (int d = 0; d < kDocs + kMoreDocs; ++d) {
      const int n = 40 + static_cast<int>(rng() % 21);
      std::string text;
      std::set<int> seen;
      for (int k = 0; k < n; ++k) {
        const int w = zipf(rng);
        if (k > 0) text += (k % 9 == 0) ? ". " : " ";
        text += words[w];
        seen.insert(w);
      }
      for (int w : seen) ++doc_freq[w];
      docs.push_back(std::move(text));
    }
  }
};

enum Class { kCommon, kRare, kTwo, kTwoAll, kPrefix, kClasses };
const char* const kClassNames[] = {"common", "rare", "two", "two-all", "prefix"};

struct Query {
  std::string ours;  // the query text of search_text
  std::string fts;   // the FTS5 MATCH expression
  bool match_all = false;
};

std::vector<std::vector<Query>> make_queries(const Corpus& c) {
  std::mt19937_64 rng(7);
  auto in = [&](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  std::vector<int> rare;
  for (int w = 0; w < kVocabulary; ++w) {
    if (c.doc_freq[w] >= 2 && c.doc_freq[w] <= 20) rare.push_back(w);
  }
  if (rare.empty()) die("no rare words in the corpus");
  std::vector<std::vector<Query>> out(kClasses);
  for (int q = 0; q < kQueriesPerClass; ++q) {
    const std::string& common = c.words[in(0, 19)];
    out[kCommon].push_back({common, common});
    const std::string& r = c.words[rare[rng() % rare.size()]];
    out[kRare].push_back({r, r});
    int a = in(9, 499), b = in(9, 499);
    while (b == a) b = in(9, 499);
    const std::string pair = c.words[a] + " " + c.words[b];
    out[kTwo].push_back({pair, c.words[a] + " OR " + c.words[b]});
    out[kTwoAll].push_back({pair, pair, true});
    const std::string prefix = c.words[in(0, 999)].substr(0, 3) + "*";
    out[kPrefix].push_back({prefix, prefix});
  }
  return out;
}

// What one side does.
class Side {
 public:
  virtual ~Side() = default;
  // Seconds of the index's build over the first kDocs documents.
  virtual double build(const Corpus& c) = 0;
  // Seconds to add the kMoreDocs further documents with the index live.
  virtual double insert_more(const Corpus& c) = 0;
  virtual Ids search(const Query& q) = 0;
};

// ---- This engine ----

class Vekdb final : public Side, private VekdbClient {
 public:
  explicit Vekdb(const std::string& path) : VekdbClient(path) {
    VekWriter schema{};
    vek_write_str(&schema, "docs");
    vek_write_count(&schema, 2);
    column(schema, "id", VEK_COLUMN_INT, false);
    column(schema, "body", VEK_COLUMN_STR, false);
    vek_write_str(&schema, "id");
    vek_write_bool(&schema, 0);
    vek_write_count(&schema, 0);
    pontix_vekdb_ffi_fn_method_vekdbengine_create_table(ref(), finish(schema), &st_);
    check("create_table");
  }

  double build(const Corpus& c) override {
    const auto start = Clock::now();
    insert_rows(c, 0, kDocs);
    rows_s = seconds_since(start);
    const auto indexing = Clock::now();
    const bool created = pontix_vekdb_ffi_fn_method_vekdbengine_create_fulltext_index(
        ref(), text("docs"), text("body"), &st_);
    check("create_fulltext_index");
    if (!created) die("create_fulltext_index made no index");
    return seconds_since(indexing);
  }

  double insert_more(const Corpus& c) override {
    const auto start = Clock::now();
    insert_rows(c, kDocs, kDocs + kMoreDocs);
    return seconds_since(start);
  }

  Ids search(const Query& q) override {
    VekWriter no_filter{};
    vek_write_count(&no_filter, 0);
    DalmBuffer hits = pontix_vekdb_ffi_fn_method_vekdbengine_search_text(
        ref(), text("docs"), text("body"), text(q.ours.c_str()), kLimit, q.match_all,
        finish(no_filter), &st_);
    check("search_text");
    Ids ids;
    VekReader r = vek_reader(hits);
    for (std::int32_t i = 0, n = vek_read_count(&r); i < n; ++i) {
      vek_read_i32(&r);  // the key's kind: Int
      ids.push_back(vek_read_i64(&r));
      VekMapEntry none[1];
      vek_read_map(&r, none, 0);  // the row's values, walked
      vek_read_f64(&r);           // the score
    }
    release(hits);
    return ids;
  }

  double rows_s = 0;  // the rows' insertion before the build

 private:
  void insert_rows(const Corpus& c, int first, int end) {
    for (int from = first; from < end; from += static_cast<int>(kRowsPerCall)) {
      const int to = std::min(end, from + static_cast<int>(kRowsPerCall));
      VekWriter rows{};
      vek_write_count(&rows, static_cast<std::size_t>(to - from));
      for (int d = from; d < to; ++d) {
        vek_write_count(&rows, 2);
        vek_write_str(&rows, "id");
        vek_write_int_value(&rows, d + 1);
        vek_write_str(&rows, "body");
        vek_write_str_value(&rows, c.docs[d].c_str());
      }
      release(pontix_vekdb_ffi_fn_method_vekdbengine_insert_many(ref(), text("docs"), finish(rows),
                                                                 &st_));
      check("insert_many");
    }
  }
};

// ---- SQLite FTS5 ----

class Fts5 final : public Side {
 public:
  explicit Fts5(const std::string& path) {
    if (sqlite3_open(path.empty() ? ":memory:" : path.c_str(), &db_) != SQLITE_OK) fail("open");
    exec(kSqliteCachePragma);
    if (!path.empty()) exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    exec("CREATE VIRTUAL TABLE docs USING fts5(body, tokenize = 'unicode61')");
    insert_ = prepare("INSERT INTO docs(rowid, body) VALUES (?, ?)");
    search_ = prepare("SELECT rowid FROM docs WHERE docs MATCH ? ORDER BY bm25(docs) LIMIT 10");
    score_ = prepare("SELECT bm25(docs) FROM docs WHERE docs MATCH ? AND rowid = ?");
  }
  ~Fts5() override {
    for (sqlite3_stmt* s : {insert_, search_, score_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Fts5(const Fts5&) = delete;
  Fts5& operator=(const Fts5&) = delete;

  double build(const Corpus& c) override {
    const auto start = Clock::now();
    insert_rows(c, 0, kDocs);
    const double inserted = seconds_since(start);
    const auto optimizing = Clock::now();
    optimize();
    optimize_s = seconds_since(optimizing);
    return inserted;
  }
  double insert_more(const Corpus& c) override {
    const auto start = Clock::now();
    insert_rows(c, kDocs, kDocs + kMoreDocs);
    const double inserted = seconds_since(start);
    optimize();
    return inserted;
  }
  Ids search(const Query& q) override {
    sqlite3_bind_text(search_, 1, q.fts.c_str(), -1, SQLITE_STATIC);
    Ids ids;
    int rc;
    while ((rc = sqlite3_step(search_)) == SQLITE_ROW)
      ids.push_back(sqlite3_column_int64(search_, 0));
    if (rc != SQLITE_DONE) fail("search");
    sqlite3_reset(search_);
    return ids;
  }
  // FTS5's score of document `id` for `q` (lower is better); +inf when it does not match.
  double score(const Query& q, std::int64_t id) {
    sqlite3_bind_text(score_, 1, q.fts.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(score_, 2, id);
    const double s =
        sqlite3_step(score_) == SQLITE_ROW ? sqlite3_column_double(score_, 0) : INFINITY;
    sqlite3_reset(score_);
    return s;
  }

  double optimize_s = 0;  // FTS5's optimize after the build

 private:
  void optimize() { exec("INSERT INTO docs(docs) VALUES ('optimize')"); }
  [[noreturn]] void fail(const char* what) {
    die(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail(sql);
    return s;
  }
  void insert_rows(const Corpus& c, int first, int end) {
    exec("BEGIN");
    for (int d = first; d < end; ++d) {
      sqlite3_bind_int64(insert_, 1, d + 1);
      sqlite3_bind_text(insert_, 2, c.docs[d].c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(insert_) != SQLITE_DONE) fail("insert");
      sqlite3_reset(insert_);
    }
    exec("COMMIT");
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* search_ = nullptr;
  sqlite3_stmt* score_ = nullptr;
};

// ---- Measuring ----

struct Latency {
  std::vector<double> us;  // per query
  std::vector<Ids> found;
};

Latency run_class(Side& side, const std::vector<Query>& queries) {
  Latency l;
  for (const Query& q : queries) {
    const auto t = Clock::now();
    l.found.push_back(side.search(q));
    l.us.push_back(seconds_since(t) * 1e6);
  }
  return l;
}

struct Overlap {
  double plain = 0;
  double ties_forgiven = 0;
  double ours_hits = 0, fts_hits = 0;  // mean hits per query
};

Overlap compare(Fts5& fts, const std::vector<Query>& queries, const std::vector<Ids>& ours,
                const std::vector<Ids>& theirs) {
  Overlap o;
  double plain = 0, forgiven = 0, denominator = 0;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    o.ours_hits += static_cast<double>(ours[q].size());
    o.fts_hits += static_cast<double>(theirs[q].size());
    if (theirs[q].empty()) continue;
    denominator += static_cast<double>(theirs[q].size());
    const double tenth = fts.score(queries[q], theirs[q].back());
    for (std::int64_t id : ours[q]) {
      plain += std::count(theirs[q].begin(), theirs[q].end(), id) > 0;
      forgiven += fts.score(queries[q], id) <= tenth + 1e-9 * std::max(1.0, std::abs(tenth));
    }
  }
  const double n = static_cast<double>(queries.size());
  o.plain = denominator > 0 ? plain / denominator : 1;
  o.ties_forgiven = denominator > 0 ? forgiven / denominator : 1;
  o.ours_hits /= n;
  o.fts_hits /= n;
  return o;
}

struct Figures {
  std::vector<double> build_s, disk_build_s, insert_s, rows_s, disk_rows_s;
  std::vector<double> optimize_s, disk_optimize_s;  // FTS5's optimize after its build
  std::vector<std::vector<double>> mean, p50, p99;  // [class][round]
  Figures() : mean(kClasses), p50(kClasses), p99(kClasses) {}
};

double mean_of(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

// Only our builds, or our live inserts, over and over, for a profiler: in memory, or in a file
// at `path` when one is given.
void profile_writes(const Corpus& corpus, bool build, const std::string& path) {
  double measured = 0;
  int n = 0;
  for (const auto start = Clock::now(); seconds_since(start) < 20; ++n) {
    if (!path.empty()) std::filesystem::remove(path);
    Vekdb vek(path);
    const double built = vek.build(corpus);
    measured += build ? built : vek.insert_more(corpus);
  }
  if (!path.empty()) std::filesystem::remove(path);
  std::printf("%d runs, %.3f s each\n", n, measured / n);
}

// Only our queries of one class, over and over, for a profiler.
void profile_queries(const Corpus& corpus, const std::string& class_name, const std::string& path) {
  if (class_name == "build" || class_name == "insert") {
    return profile_writes(corpus, class_name == "build", path);
  }
  const auto queries = make_queries(corpus);
  const auto named = std::find(std::begin(kClassNames), std::end(kClassNames), class_name);
  if (named == std::end(kClassNames)) die("no query class " + class_name);
  Vekdb vek("");
  vek.build(corpus);
  vek.insert_more(corpus);
  std::size_t n = 0;
  for (const auto start = Clock::now(); seconds_since(start) < 20;) {
    for (const Query& q : queries[named - std::begin(kClassNames)]) n += vek.search(q).size();
  }
  std::printf("%zu hits\n", n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "profile") {
    profile_queries(Corpus(), argv[2], argc > 3 ? argv[3] : "");
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  bool temporary = false;
  char* folder_args[2] = {argv[0], argc > 2 ? argv[2] : nullptr};
  const std::string dir = data_folder(argc > 2 ? 2 : 1, folder_args, "vekdb-text", temporary);

  const Corpus corpus;
  const auto queries = make_queries(corpus);
  std::printf(
      "full-text search: %d documents of 40 to 60 words (Zipf s = %.1f over %d words), "
      "%d more inserted live, %d queries per class, limit %u, one thread\n",
      kDocs, kZipfS, kVocabulary, kMoreDocs, kQueriesPerClass, kLimit);

  Figures ours, peer;
  std::vector<Overlap> overlap(kClasses);
  for (int round = 0; round < rounds; ++round) {
    Vekdb vek("");
    Fts5 fts("");
    Side* sides[2] = {&vek, &fts};
    Figures* figures[2] = {&ours, &peer};
    const int first = round % 2;
    auto each_side = [&](auto&& f) {
      for (int k = 0; k < 2; ++k) f((first + k) % 2);
    };
    each_side([&](int s) { figures[s]->build_s.push_back(sides[s]->build(corpus)); });
    ours.rows_s.push_back(vek.rows_s);
    peer.optimize_s.push_back(fts.optimize_s);
    each_side([&](int s) { figures[s]->insert_s.push_back(sides[s]->insert_more(corpus)); });
    for (int c = 0; c < kClasses; ++c) {
      Latency l[2];
      each_side([&](int s) {
        l[s] = run_class(*sides[s], queries[c]);
        figures[s]->mean[c].push_back(mean_of(l[s].us));
        figures[s]->p50[c].push_back(percentile(l[s].us, 0.50));
        figures[s]->p99[c].push_back(percentile(l[s].us, 0.99));
      });
      if (round == 0) overlap[c] = compare(fts, queries[c], l[0].found, l[1].found);
    }
    // The same builds on disk.
    const std::string ours_path = dir + "/text-" + std::to_string(round) + ".vekdb";
    const std::string fts_path = dir + "/text-" + std::to_string(round) + ".sqlite";
    for (const std::string& p : {ours_path, fts_path, fts_path + "-wal", fts_path + "-shm"}) {
      std::filesystem::remove(p);
    }
    each_side([&](int s) {
      if (s == 0) {
        Vekdb on_disk(ours_path);
        ours.disk_build_s.push_back(on_disk.build(corpus));
        ours.disk_rows_s.push_back(on_disk.rows_s);
      } else {
        Fts5 fts_disk(fts_path);
        peer.disk_build_s.push_back(fts_disk.build(corpus));
        peer.disk_optimize_s.push_back(fts_disk.optimize_s);
      }
    });
    for (const std::string& p : {ours_path, fts_path, fts_path + "-wal", fts_path + "-shm"}) {
      std::filesystem::remove(p);
    }
  }

  std::printf("\n(%d rounds, medians; ratio = ours / FTS5, below 1 is faster)\n", rounds);
  auto build_line = [](const char* where, const std::vector<double>& ours_s,
                       const std::vector<double>& rows_s, const std::vector<double>& peer_s,
                       const std::vector<double>& optimize_s) {
    std::vector<double> with_optimize;
    for (std::size_t i = 0; i < peer_s.size(); ++i)
      with_optimize.push_back(peer_s[i] + optimize_s[i]);
    std::printf(
        "  build %-8s ours %.3f s (rows before it %.3f s), FTS5 %.3f s + optimize %.3f s, "
        "ratio %.2f (%.2f with FTS5's optimize)\n",
        where, median(ours_s), median(rows_s), median(peer_s), median(optimize_s),
        median(ours_s) / median(peer_s), median(ours_s) / median(with_optimize));
  };
  build_line("in memory:", ours.build_s, ours.rows_s, peer.build_s, peer.optimize_s);
  build_line("on disk:", ours.disk_build_s, ours.disk_rows_s, peer.disk_build_s,
             peer.disk_optimize_s);
  std::printf("  %d inserts, index live: ours %.0f /s, FTS5 %.0f /s, time ratio %.2f\n", kMoreDocs,
              kMoreDocs / median(ours.insert_s), kMoreDocs / median(peer.insert_s),
              median(ours.insert_s) / median(peer.insert_s));
  std::printf("  %-8s | %-19s | %-19s | %-19s | %-6s | %-8s | %s\n", "query", "mean us ours/FTS5",
              "p50 us ours/FTS5", "p99 us ours/FTS5", "ratio", "overlap", "ties forgiven (hits)");
  for (int c = 0; c < kClasses; ++c) {
    const double m_ours = median(ours.mean[c]), m_peer = median(peer.mean[c]);
    std::printf(
        "  %-8s | %8.1f / %8.1f | %8.1f / %8.1f | %8.1f / %8.1f | %6.2f | %8.3f | %.3f "
        "(%.1f / %.1f)\n",
        kClassNames[c], m_ours, m_peer, median(ours.p50[c]), median(peer.p50[c]),
        median(ours.p99[c]), median(peer.p99[c]), m_ours / m_peer, overlap[c].plain,
        overlap[c].ties_forgiven, overlap[c].ours_hits, overlap[c].fts_hits);
  }
  if (temporary) std::filesystem::remove_all(dir);
  return 0;
}
