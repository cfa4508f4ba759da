// Store views that forward to another view and record what passes through them, to prove what an
// operation read or wrote: an overwrite with equal bytes or a read of an absent key would not
// show in a dump of the store. Neither offers the store's caches, so what they count is what an
// operation reads without them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kv/kv_store.h"

namespace vekdb::kv::testing {

using value::Result;

// One write as a CountingWrite saw it.
struct WriteOp {
  enum class Kind { Put, Delete };
  Kind kind;
  std::string keyspace;
  std::string key;
  friend bool operator==(const WriteOp&, const WriteOp&) = default;
};

class CountingWrite final : public KvWrite {
 public:
  explicit CountingWrite(KvWrite& inner) : inner_(inner) {}

  Result<std::optional<std::string>> kv_get(std::string_view ks,
                                            std::string_view key) const override {
    ++gets;
    return inner_.kv_get(ks, key);
  }
  Result<std::vector<KvPair>> kv_scan(std::string_view ks, const Bound& lo,
                                      const Bound& hi) const override {
    ++scans;
    return inner_.kv_scan(ks, lo, hi);
  }
  Result<std::unique_ptr<KvIter>> kv_iter(std::string_view ks, const Bound& lo,
                                          const Bound& hi) const override {
    ++scans;
    return inner_.kv_iter(ks, lo, hi);
  }
  Result<void> kv_put(std::string_view ks, std::string_view key, std::string_view v) override {
    ++writes;
    puts.emplace_back(std::string(ks), std::string(key));
    ops.push_back({WriteOp::Kind::Put, std::string(ks), std::string(key)});
    return inner_.kv_put(ks, key, v);
  }
  Result<void> kv_delete(std::string_view ks, std::string_view key) override {
    ++writes;
    ops.push_back({WriteOp::Kind::Delete, std::string(ks), std::string(key)});
    return inner_.kv_delete(ks, key);
  }
  Result<void> kv_commit() override { return inner_.kv_commit(); }
  std::uint64_t kv_commit_number() const override { return inner_.kv_commit_number(); }

  int writes = 0;
  std::vector<std::pair<std::string, std::string>> puts;  // (key space, key) of each put
  std::vector<WriteOp> ops;                               // every put and delete, in order
  mutable int gets = 0;
  mutable int scans = 0;

 private:
  KvWrite& inner_;
};

// Counts the reads of another view: the items its iterators hand out, and the point reads by key
// space.
class CountingRead final : public KvRead {
 public:
  explicit CountingRead(const KvRead& inner) : inner_(inner) {}

  Result<std::optional<std::string>> kv_get(std::string_view ks,
                                            std::string_view key) const override {
    ++gets;
    get_spaces.emplace_back(ks);
    return inner_.kv_get(ks, key);
  }
  Result<std::vector<KvPair>> kv_scan(std::string_view ks, const Bound& lo,
                                      const Bound& hi) const override {
    scan_spaces.emplace_back(ks);
    return inner_.kv_scan(ks, lo, hi);
  }
  Result<std::unique_ptr<KvIter>> kv_iter(std::string_view ks, const Bound& lo,
                                          const Bound& hi) const override {
    scan_spaces.emplace_back(ks);
    auto it = inner_.kv_iter(ks, lo, hi);
    if (!it) return it;
    return std::unique_ptr<KvIter>(std::make_unique<Iter>(std::move(*it), items));
  }
  std::uint64_t kv_commit_number() const override { return inner_.kv_commit_number(); }

  mutable int items = 0;
  mutable int gets = 0;
  mutable std::vector<std::string> get_spaces;   // key space of each kv_get, in order
  mutable std::vector<std::string> scan_spaces;  // key space of each kv_scan or kv_iter

 private:
  class Iter final : public KvIter {
   public:
    Iter(std::unique_ptr<KvIter> inner, int& items) : inner_(std::move(inner)), items_(items) {}
    Result<bool> next(KvPair& out) override {
      auto r = inner_->next(out);
      if (r && *r) ++items_;
      return r;
    }

   private:
    std::unique_ptr<KvIter> inner_;
    int& items_;
  };

  const KvRead& inner_;
};

}  // namespace vekdb::kv::testing
