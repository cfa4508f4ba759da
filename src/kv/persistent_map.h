// PersistentMap: an ordered map with value semantics whose copies share structure.
//
// The map is an AVL tree of immutable, reference-counted nodes. Copying a map copies one pointer
// and bumps one count, so a copy is a snapshot that never changes, whatever is done to the map it
// was taken from. A write copies only the nodes on the path from the root to the changed entry
// (O(log n) nodes, each node's key and value copied once) and shares every other node with the
// older versions; those versions keep reading their own nodes.
//
// A node that is reachable from one map only (its count is one, and so is every count above it)
// is changed in place instead of copied, so a batch of writes to one map between two copies pays
// the path copy once per shared node, not once per write. The check is safe across threads: a
// count of one means nobody else holds a reference through which the node could be reached.
//
// Invariants a caller relies on:
// - Entries are kept in ascending order of Compare, a three-way comparison (a < b when
//   cmp(a, b) < 0); lookups accept any key type that Compare takes (heterogeneous lookup). For
//   std::string keys the default orders by unsigned bytes, a prefix before its extensions.
// - Copies are O(1) and independent: changing one never changes another.
// - Iterators hold a reference to the root they walk, so they stay valid while the map they came
//   from is changed, moved or destroyed, and keep yielding the version they started on.
// - Pointers and references returned by find or an iterator stay valid while the map version (or
//   an iterator over it) that produced them lives.
// - One map object is used by one thread at a time for writes; distinct copies may be read and
//   written on different threads at once (the counts are atomic, shared nodes never change).
// - Destroying a map releases nodes recursively, to the depth of the tree (about 1.44 log2 n).
#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace vekdb::kv {

// The built-in three-way comparison, unconstrained so that a std::string key can be looked up by a
// string view or a literal.
struct ThreeWayCompare {
  template <class A, class B>
  auto operator()(const A& a, const B& b) const {
    return a <=> b;
  }
};

template <class K, class V, class Compare = ThreeWayCompare>
class PersistentMap {
  struct Node;

  // A counted reference to a node.
  class Ref {
   public:
    Ref() = default;
    static Ref adopt(Node* n) {
      Ref r;
      r.p_ = n;
      return r;
    }
    Ref(const Ref& o) : p_(o.p_) {
      if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
      std::swap(p_, o.p_);
      return *this;
    }
    ~Ref() {
      if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    }

    Node* get() const { return p_; }
    Node* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

   private:
    Node* p_ = nullptr;
  };

  struct Node {
    template <class KK, class VV>
    Node(KK&& key, VV&& value) : entry(std::forward<KK>(key), std::forward<VV>(value)) {}
    Node(const Node& o) : height(o.height), left(o.left), right(o.right), entry(o.entry) {}

    std::atomic<std::uint32_t> refs{1};
    std::int8_t height = 1;
    Ref left;
    Ref right;
    std::pair<K, V> entry;
  };

 public:
  using value_type = std::pair<K, V>;

  // Walks one version of the map in ascending order. A default-constructed iterator is the end.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PersistentMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;

    reference operator*() const { return path_.back()->entry; }
    pointer operator->() const { return &path_.back()->entry; }

    const_iterator& operator++() {
      const Node* n = path_.back();
      path_.pop_back();
      push_left_spine(n->right.get());
      if (path_.empty()) root_ = Ref();  // the end holds nothing
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }

    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.current() == b.current();
    }

   private:
    friend class PersistentMap;

    explicit const_iterator(const Ref& root) : root_(root) {
      if (root_) path_.reserve(static_cast<std::size_t>(root_->height));
    }
    const Node* current() const { return path_.empty() ? nullptr : path_.back(); }
    void push_left_spine(const Node* n) {
      for (; n; n = n->left.get()) path_.push_back(n);
    }
    void finish() {
      if (path_.empty()) root_ = Ref();
    }

    Ref root_;
    // The nodes whose entries are still to come, the current one last: every ancestor of the
    // current node whose entry lies above it.
    std::vector<const Node*> path_;
  };
  using iterator = const_iterator;

  PersistentMap() = default;
  explicit PersistentMap(Compare cmp) : cmp_(std::move(cmp)) {}
  PersistentMap(const PersistentMap&) = default;
  PersistentMap& operator=(const PersistentMap&) = default;
  // A moved-from map is empty.
  PersistentMap(PersistentMap&& o) noexcept
      : root_(std::move(o.root_)), size_(std::exchange(o.size_, 0)), cmp_(o.cmp_) {}
  PersistentMap& operator=(PersistentMap&& o) noexcept {
    root_ = std::move(o.root_);
    size_ = std::exchange(o.size_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The number of nodes on the longest root-to-leaf path: below 1.45 log2(size + 2) by the AVL
  // balance, which bounds every walk and every recursion of the map.
  int depth() const { return height(root_); }
  void clear() {
    root_ = Ref();
    size_ = 0;
  }

  // The value stored under `key`, or nullptr.
  template <class Q>
  const V* find(const Q& key) const {
    const Node* n = root_.get();
    while (n) {
      const auto c = cmp_(key, n->entry.first);
      if (c < 0) {
        n = n->left.get();
      } else if (c > 0) {
        n = n->right.get();
      } else {
        return &n->entry.second;
      }
    }
    return nullptr;
  }
  template <class Q>
  bool contains(const Q& key) const {
    return find(key) != nullptr;
  }

  // Inserts `key` with `value`, or replaces the value of an equal key (the stored key is kept).
  // Returns whether the key was new.
  template <class KK, class VV>
  bool insert_or_assign(KK&& key, VV&& value) {
    return insert_or_assign(std::forward<KK>(key), std::forward<VV>(value), nullptr);
  }
  // The same, moving the value it replaces (if any) into `*replaced`: one walk where a caller
  // would otherwise find the old value first.
  template <class KK, class VV>
  bool insert_or_assign(KK&& key, VV&& value, V* replaced) {
    bool added = false;
    root_ = insert(std::move(root_), std::forward<KK>(key), std::forward<VV>(value), added,
                   replaced);
    if (added) ++size_;
    return added;
  }

  // Removes `key`; returns whether it was present. An absent key copies nothing.
  template <class Q>
  bool erase(const Q& key) {
    if (!contains(key)) return false;
    root_ = remove(std::move(root_), key);
    --size_;
    return true;
  }

  const_iterator begin() const {
    const_iterator it(root_);
    it.push_left_spine(root_.get());
    it.finish();
    return it;
  }
  const_iterator end() const { return const_iterator(); }

  // The first entry whose key is not below `key`.
  template <class Q>
  const_iterator lower_bound(const Q& key) const {
    return seek(key, /*skip_equal=*/false);
  }
  // The first entry whose key is above `key`.
  template <class Q>
  const_iterator upper_bound(const Q& key) const {
    return seek(key, /*skip_equal=*/true);
  }

 private:
  static int height(const Ref& n) { return n ? n->height : 0; }

  static void update_height(Node* n) {
    n->height = static_cast<std::int8_t>(1 + std::max(height(n->left), height(n->right)));
  }

  // Makes `n` reachable from the caller only, copying it when anyone else holds it. The copy
  // shares (and counts) both children.
  static void make_unique(Ref& n) {
    if (n->refs.load(std::memory_order_acquire) != 1) n = Ref::adopt(new Node(*n.get()));
  }

  static Ref rotate_right(Ref t) {
    make_unique(t);
    Ref l = std::move(t->left);
    make_unique(l);
    t->left = std::move(l->right);
    update_height(t.get());
    l->right = std::move(t);
    update_height(l.get());
    return l;
  }

  static Ref rotate_left(Ref t) {
    make_unique(t);
    Ref r = std::move(t->right);
    make_unique(r);
    t->right = std::move(r->left);
    update_height(t.get());
    r->left = std::move(t);
    update_height(r.get());
    return r;
  }

  // Restores the AVL balance of a node (held uniquely) whose subtrees differ in height by at most
  // two.
  static Ref rebalance(Ref t) {
    const int balance = height(t->left) - height(t->right);
    if (balance > 1) {
      if (height(t->left->left) < height(t->left->right)) t->left = rotate_left(std::move(t->left));
      return rotate_right(std::move(t));
    }
    if (balance < -1) {
      if (height(t->right->right) < height(t->right->left)) {
        t->right = rotate_right(std::move(t->right));
      }
      return rotate_left(std::move(t));
    }
    update_height(t.get());
    return t;
  }

  template <class KK, class VV>
  Ref insert(Ref t, KK&& key, VV&& value, bool& added, V* replaced) const {
    if (!t) {
      added = true;
      return Ref::adopt(new Node(std::forward<KK>(key), std::forward<VV>(value)));
    }
    const auto c = cmp_(key, t->entry.first);
    make_unique(t);
    if (c < 0) {
      t->left = insert(std::move(t->left), std::forward<KK>(key), std::forward<VV>(value), added,
                       replaced);
    } else if (c > 0) {
      t->right = insert(std::move(t->right), std::forward<KK>(key), std::forward<VV>(value), added,
                        replaced);
    } else {
      if (replaced) *replaced = std::move(t->entry.second);
      t->entry.second = std::forward<VV>(value);
      return t;
    }
    return rebalance(std::move(t));
  }

  // Removes the smallest entry of `t`, moving it into `out`.
  static Ref take_min(Ref t, value_type& out) {
    make_unique(t);
    if (!t->left) {
      out = std::move(t->entry);
      return std::move(t->right);
    }
    t->left = take_min(std::move(t->left), out);
    return rebalance(std::move(t));
  }

  // Removes `key`, which the caller has found in `t`.
  template <class Q>
  Ref remove(Ref t, const Q& key) const {
    const auto c = cmp_(key, t->entry.first);
    make_unique(t);
    if (c < 0) {
      t->left = remove(std::move(t->left), key);
    } else if (c > 0) {
      t->right = remove(std::move(t->right), key);
    } else {
      if (!t->left) return std::move(t->right);
      if (!t->right) return std::move(t->left);
      t->right = take_min(std::move(t->right), t->entry);
    }
    return rebalance(std::move(t));
  }

  template <class Q>
  const_iterator seek(const Q& key, bool skip_equal) const {
    const_iterator it(root_);
    const Node* n = root_.get();
    while (n) {
      const auto c = cmp_(key, n->entry.first);
      if (c < 0 || (c == 0 && !skip_equal)) {
        it.path_.push_back(n);  // n comes at or after the sought position
        n = n->left.get();
      } else {
        n = n->right.get();
      }
    }
    it.finish();
    return it;
  }

  Ref root_;
  std::size_t size_ = 0;
  [[no_unique_address]] Compare cmp_{};
};

}  // namespace vekdb::kv
