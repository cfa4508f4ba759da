#include "relational/search/vector_candidates.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "relational/schema.h"
#include "relational/search/vector_search.h"
#include "relational/search/vector_value.h"
#include "value/prop_codec.h"
#include "value/sortable_key.h"

namespace vekdb::relational {

using value::CoreError;
using value::fail;

namespace {

// Takes the candidates' stored rows in candidate order and keeps the best `limit` hits. The heap
// orders small records of rank and candidate, its top the worst kept, the one a better newcomer
// evicts; the hits' rows lie in slots beside it, and an evicted hit's slot takes the newcomer's
// row, its buffers reused.
class CandidateRows final : public kv::ValueVisitor {
 public:
  CandidateRows(std::string_view column, std::span<const std::string> candidates,
                std::uint64_t limit, VectorMetric metric, std::span<const float> query,
                double query_norm, bool stored_rows)
      : column_(column),
        candidates_(candidates),
        limit_(limit),
        metric_(metric),
        query_(query),
        query_norm_(query_norm),
        stored_rows_(stored_rows) {}

  // The candidate whose row the batch's i-th key reads, with its decoded primary key.
  void add(std::size_t candidate, PropValue pk) { batch_.push_back({candidate, std::move(pk)}); }

  void value(std::size_t i, std::optional<std::string_view> stored) override {
    if (failure_ || !stored) return;
    Pending& pending = batch_[i];
    std::optional<value::FlatPropMapReader::Entry> found;
    if (value::is_flat_prop_map_with_vectors(*stored, column_, found)) {
      // Bytes that decode without failure: the row is built only if it ranks.
      std::optional<VectorScore> score;
      if (!found || !stored_vector_score(*found, metric_, query_, query_norm_, score)) return;
      if (!score || !ranks(score->rank_key, pending.candidate)) return;
      if (stored_rows_) {
        Hit& hit = keep(score->rank_key, pending.candidate, score->score, std::move(pending.pk));
        hit.row.values = {};
        if (hit.stored) {
          hit.stored->assign(*stored);
        } else {
          hit.stored.emplace(*stored);
        }
        return;
      }
      auto values = value::decode_prop_map(*stored);
      if (!values) {
        failure_ = std::move(values.error());
        return;
      }
      keep(score->rank_key, pending.candidate, score->score, std::move(pending.pk)).row.values =
          std::move(*values);
      return;
    }
    auto values = value::decode_prop_map(*stored);
    if (!values) {
      failure_ = std::move(values.error());
      return;
    }
    const PropValue* in_column = values->find(column_);
    if (in_column == nullptr) return;
    const auto vector = vector_from_value(*in_column);
    if (!vector) return;
    const auto score = exact_vector_score(metric_, *vector, query_, query_norm_);
    if (!score || !ranks(score->rank_key, pending.candidate)) return;
    Hit& hit = keep(score->rank_key, pending.candidate, score->score, std::move(pending.pk));
    hit.row.values = std::move(*values);
    hit.stored.reset();
  }

  std::optional<CoreError>& failure() { return failure_; }

  std::vector<ScoredRow> take_best() {
    std::sort_heap(heap_.begin(), heap_.end(), before_);
    std::vector<ScoredRow> out;
    out.reserve(heap_.size());
    for (const Ranked& ranked : heap_) {
      Hit& hit = hits_[ranked.slot];
      out.push_back(ScoredRow{std::move(hit.row), hit.score, std::move(hit.stored)});
    }
    return out;
  }

 private:
  struct Pending {
    std::size_t candidate = 0;
    PropValue pk;
  };
  struct Ranked {
    double rank_key = 0.0;
    std::size_t candidate = 0;
    std::size_t slot = 0;  // of its hit in hits_
  };
  struct Hit {
    Row row;
    double score = 0.0;
    std::optional<std::string> stored;
  };
  // indexed_vector_hit_before over the ranks and the candidates' key bytes.
  struct Before {
    std::span<const std::string> candidates;
    bool operator()(const Ranked& a, const Ranked& b) const {
      return indexed_rank_before(a.rank_key, candidates[a.candidate], b.rank_key,
                                 candidates[b.candidate]);
    }
  };

  // Whether a hit of this rank and candidate would be among the best `limit` so far.
  bool ranks(double rank_key, std::size_t candidate) const {
    return heap_.size() < limit_ || before_(Ranked{rank_key, candidate, 0}, heap_.front());
  }

  // Keeps a hit that ranks, evicting the worst when `limit` are kept, and gives its slot, whose
  // values the caller sets.
  Hit& keep(double rank_key, std::size_t candidate, double score, PropValue pk) {
    std::size_t slot = hits_.size();
    if (heap_.size() < limit_) {
      hits_.emplace_back();
    } else {
      std::pop_heap(heap_.begin(), heap_.end(), before_);
      slot = heap_.back().slot;
      heap_.pop_back();
    }
    heap_.push_back({rank_key, candidate, slot});
    std::push_heap(heap_.begin(), heap_.end(), before_);
    Hit& hit = hits_[slot];
    hit.row.pk = std::move(pk);
    hit.score = score;
    return hit;
  }

  std::string_view column_;
  std::span<const std::string> candidates_;
  std::uint64_t limit_;
  VectorMetric metric_;
  std::span<const float> query_;
  double query_norm_;
  bool stored_rows_;
  Before before_{candidates_};
  std::vector<Pending> batch_;
  std::vector<Ranked> heap_;
  std::vector<Hit> hits_;
  std::optional<CoreError> failure_;
};

}  // namespace

Result<std::vector<ScoredRow>> best_candidate_rows(const kv::KvRead& view, const TableHandle& table,
                                                   std::string_view column,
                                                   std::span<const std::string> candidates,
                                                   std::uint64_t limit, VectorMetric metric,
                                                   std::span<const float> query, double query_norm,
                                                   bool stored_rows) {
  const ValueKind pk_kind = primary_key_column(*table.def).kind;
  CandidateRows rows(column, candidates, limit, metric, query, query_norm, stored_rows);
  // Every key is decoded before any row is read; a key that fails to decode ends the walk there,
  // so the rows of the candidates before it are read, and no others.
  std::optional<CoreError> key_failure;
  std::vector<std::string> row_keys;
  row_keys.reserve(candidates.size());
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    auto pk = value::decode_sortable_value(pk_kind, candidates[c]);
    if (!pk) {
      key_failure = std::move(pk.error());
      break;
    }
    auto row_key = value::sortable_value_bytes(*pk);
    if (!row_key) continue;  // no row can be stored under it
    row_keys.push_back(std::move(*row_key));
    rows.add(c, std::move(*pk));
  }
  const std::vector<std::string_view> keys(row_keys.begin(), row_keys.end());
  // The batch hands the rows over in candidate order and stops at a store failure: a row that
  // failed to decode before it came first in the walk.
  auto visited = view.kv_visit_each(table.keyspace, keys, rows);
  if (rows.failure()) return fail(std::move(*rows.failure()));
  if (!visited) return fail(std::move(visited.error()));
  if (key_failure) return fail(std::move(*key_failure));
  return rows.take_best();
}

}  // namespace vekdb::relational
