// The plain types of a relational query: the filter expression tree, the comparison operators,
// order keys, the query itself and the aggregate requests and results.
//
// Invariants a caller relies on:
// - A Filter is a tree with value semantics: copying is a deep copy, no two filters share nodes.
// - Destroying, copying and moving a filter never recurse over its depth: the tree is walked with a
//   heap worklist, so a filter nested arbitrarily deep (a million nested Nots) cannot overflow the
//   stack. Code that walks a filter recursively itself (matching, printing) relies on the decoders
//   of outside input capping the nesting at value::kMaxValueDepth.
// - A Not node always holds exactly one child.
// - Query.filter is a list of filters that must all hold; an empty list matches every row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "value/prop_value.h"

namespace vekdb::relational {

// The variant order is fixed: Eq, Ne, Lt, Le, Gt, Ge.
enum class CompareOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

class Filter {
 public:
  struct Compare {
    std::string column;
    value::PropValue value;
    CompareOp op = CompareOp::Eq;
  };
  struct In {
    std::string column;
    std::vector<value::PropValue> values;
  };
  struct IsNull {
    std::string column;
  };
  struct IsNotNull {
    std::string column;
  };
  struct StartsWith {
    std::string column;
    std::string prefix;
  };
  struct Contains {
    std::string column;
    value::PropValue value;
  };
  // Holds when the column's value is a Str that matches the LIKE pattern.
  struct Like {
    std::string column;
    std::string pattern;
    bool case_insensitive = false;
  };
  struct And {
    std::vector<Filter> children;
  };
  struct Or {
    std::vector<Filter> children;
  };
  struct Not {
    std::unique_ptr<Filter> child;  // never null in a built filter
  };

  // The variant order is fixed: it is the order in which the variants are listed above.
  using Node =
      std::variant<Compare, In, IsNull, IsNotNull, StartsWith, Contains, Like, And, Or, Not>;

  // An And without children: true for every row.
  Filter() : node_(And{}) {}
  Filter(Compare n) : node_(std::move(n)) {}
  Filter(In n) : node_(std::move(n)) {}
  Filter(IsNull n) : node_(std::move(n)) {}
  Filter(IsNotNull n) : node_(std::move(n)) {}
  Filter(StartsWith n) : node_(std::move(n)) {}
  Filter(Contains n) : node_(std::move(n)) {}
  Filter(Like n) : node_(std::move(n)) {}
  Filter(And n) : node_(std::move(n)) {}
  Filter(Or n) : node_(std::move(n)) {}
  Filter(Not n) : node_(std::move(n)) {}

  static Filter negate(Filter child) {
    return Filter(Not{std::make_unique<Filter>(std::move(child))});
  }

  Filter(const Filter& other);
  Filter(Filter&& other) noexcept : node_(std::move(other.node_)) {}
  Filter& operator=(const Filter& other);
  Filter& operator=(Filter&& other) noexcept;
  ~Filter();

  const Node& node() const { return node_; }
  Node& node() { return node_; }

 private:
  // Moves every child that itself has children onto `pending`, so that destroying this node
  // afterwards recurses at most one level.
  static void detach_children(Filter& f, std::vector<Filter>& pending);
  static bool has_children(const Filter& f);

  Node node_;
};

// ---- Filter: iterative copy and destruction ----

inline bool Filter::has_children(const Filter& f) {
  if (const auto* a = std::get_if<And>(&f.node_)) return !a->children.empty();
  if (const auto* o = std::get_if<Or>(&f.node_)) return !o->children.empty();
  if (const auto* n = std::get_if<Not>(&f.node_)) return n->child != nullptr;
  return false;
}

inline void Filter::detach_children(Filter& f, std::vector<Filter>& pending) {
  auto take_all = [&pending](std::vector<Filter>& children) {
    for (Filter& child : children) {
      if (has_children(child)) pending.push_back(std::move(child));
    }
  };
  if (auto* a = std::get_if<And>(&f.node_)) {
    take_all(a->children);
  } else if (auto* o = std::get_if<Or>(&f.node_)) {
    take_all(o->children);
  } else if (auto* n = std::get_if<Not>(&f.node_)) {
    if (n->child != nullptr && has_children(*n->child)) pending.push_back(std::move(*n->child));
  }
}

inline Filter::~Filter() {
  if (!has_children(*this)) return;
  std::vector<Filter> pending;
  detach_children(*this, pending);
  while (!pending.empty()) {
    Filter next = std::move(pending.back());
    pending.pop_back();
    detach_children(next, pending);
  }
}

inline Filter::Filter(const Filter& other) : node_(And{}) {
  // Each job copies one source node into a destination slot that already exists; the slots of a
  // node's children are created before their jobs are queued and never move afterwards.
  struct Job {
    const Filter* from;
    Filter* to;
  };
  std::vector<Job> jobs{{&other, this}};
  while (!jobs.empty()) {
    Job job = jobs.back();
    jobs.pop_back();
    const Node& from = job.from->node_;
    if (const auto* a = std::get_if<And>(&from)) {
      job.to->node_ = And{std::vector<Filter>(a->children.size())};
      auto& to = std::get<And>(job.to->node_).children;
      for (std::size_t i = 0; i < to.size(); ++i) jobs.push_back({&a->children[i], &to[i]});
    } else if (const auto* o = std::get_if<Or>(&from)) {
      job.to->node_ = Or{std::vector<Filter>(o->children.size())};
      auto& to = std::get<Or>(job.to->node_).children;
      for (std::size_t i = 0; i < to.size(); ++i) jobs.push_back({&o->children[i], &to[i]});
    } else if (const auto* n = std::get_if<Not>(&from)) {
      job.to->node_ = Not{n->child ? std::make_unique<Filter>() : nullptr};
      if (n->child) jobs.push_back({n->child.get(), std::get<Not>(job.to->node_).child.get()});
    } else {
      std::visit(
          [&job](const auto& leaf) {
            using T = std::decay_t<decltype(leaf)>;
            if constexpr (!std::is_same_v<T, And> && !std::is_same_v<T, Or> &&
                          !std::is_same_v<T, Not>) {
              job.to->node_ = leaf;
            }
          },
          from);
    }
  }
}

inline Filter& Filter::operator=(const Filter& other) {
  if (this != &other) *this = Filter(other);
  return *this;
}

inline Filter& Filter::operator=(Filter&& other) noexcept {
  // `other` may live inside this filter's own tree: take its node out before the old tree dies.
  Node taken = std::move(other.node_);
  node_ = std::move(taken);
  return *this;
}

// ---- Query ----

struct OrderBy {
  std::string column;
  bool descending = false;
};

struct Query {
  std::optional<std::uint64_t> limit;               // absent: no limit
  std::vector<Filter> filter;                       // all must hold; empty: every row
  std::vector<OrderBy> order_by;                    // earlier keys take precedence
  std::optional<std::vector<std::string>> columns;  // projection; absent: every column
  std::uint64_t offset = 0;
};

// The query with `filter` appended to its AND-ed list.
inline Query query_with_filter(Query query, Filter filter) {
  query.filter.push_back(std::move(filter));
  return query;
}

// The query with one more order key after the existing ones.
inline Query query_with_order_by(Query query, std::string column, bool descending) {
  query.order_by.push_back(OrderBy{std::move(column), descending});
  return query;
}

// ---- Aggregates ----

// One aggregate request. `column` is empty for Count, which takes none.
struct Agg {
  // The variant order is fixed: Count, CountColumn, Sum, Min, Max, Avg.
  enum class Kind : std::uint8_t { Count, CountColumn, Sum, Min, Max, Avg };
  Kind kind = Kind::Count;
  std::string column;
};

// One result group: the group values in group_by order and one value per requested aggregate.
struct AggregateRow {
  std::vector<value::PropValue> group;
  std::vector<value::PropValue> values;
};

}  // namespace vekdb::relational
