// PersistentMap: an ordered map with value semantics whose copies share structure.
//
// The map is a B-tree of immutable, reference-counted nodes, each holding up to kMaxEntries
// entries (key and value inside the node, in key order) and, in an inner node, one child more.
// Wide nodes keep a lookup to a few node visits and let a scan read neighbouring entries from the
// same memory, where a binary tree would chase one separately allocated node per entry.
//
// Copying a map copies one pointer and bumps one count, so a copy is a snapshot that never
// changes, whatever is done to the map it was taken from. A write copies only the nodes on the
// path from the root to the changed entry (and, when the tree is rebalanced, the siblings it
// touches), each node's entries copied once, and shares every other node with the older versions;
// those versions keep reading their own nodes. Entries are copied on that path, so the key and
// value types should be cheap to copy (short or shared keys, shared values).
//
// A node that is reachable from one map only (its count is one, and so is every count above it)
// is changed in place instead of copied, so a batch of writes to one map between two copies pays
// the path copy once per shared node, not once per write. The check is safe across threads: a
// count of one means nobody else holds a reference through which the node could be reached.
//
// An inner node also keeps the heads of its keys (where K offers head(), as MemKey does) beside its
// children, so that a lookup passing through reads a few of its lines, not all of them.
//
// Invariants a caller relies on:
// - Entries are kept in ascending order of Compare, a three-way comparison (a < b when
//   cmp(a, b) < 0); lookups accept any key type that Compare takes (heterogeneous lookup). For
//   std::string keys the default orders by unsigned bytes, a prefix before its extensions. A
//   Compare may offer probe(key): a form of the key prepared once per search, which it then
//   compares with the stored keys in the key's place (BytesOrder reads a key's head once).
// - Copies are O(1) and independent: changing one never changes another.
// - Iterators hold a reference to the root they walk, so they stay valid while the map they came
//   from is changed, moved or destroyed, and keep yielding the version they started on. An
//   iterator allocates nothing: its path lives inside it.
// - Pointers and references returned by find or an iterator stay valid while the map version (or
//   an iterator over it) that produced them lives.
// - One map object is used by one thread at a time for writes; distinct copies may be read and
//   written on different threads at once (the counts are atomic, shared nodes never change).
// - Every node but the root holds at least kMinEntries entries and all leaves are at the same
//   depth, so the depth is below log(size) / log(kMinEntries + 1) + 2; destroying a map releases
//   nodes recursively to that depth.
//
// A batch of writes to a copy of a version that stays in use (a store building its next table
// beside readers of the current one) can take over the references of the nodes it copies instead
// of counting them again: see Takeover.
//
// A full node splits in the middle, except when the entry that makes it split goes past its last
// entry: then it keeps most of its entries and the new right node takes the fewest allowed (a
// leaf's right node one fewer, since that entry goes there next). Keys written in ascending order
// (a bulk load, or rows under a growing key) so leave the leaves behind them four fifths full
// instead of half, for fewer nodes and a shallower tree.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kv/slabs.h"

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
 public:
  using value_type = std::pair<K, V>;

  // Entries per node: a node of 15 short entries spans a few cache lines, which a binary search
  // reads cheaply, while a path copy stays small.
  static constexpr int kMaxEntries = 15;
  static constexpr int kMinEntries = 3;

 private:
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
      if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(p_);
    }

    Node* get() const { return p_; }
    Node* operator->() const { return p_; }
    // Points at `n` instead, neither counting `n` nor letting go of the node held: the reference
    // held was a takeover's (see Takeover), which settles it.
    void reseat_uncounted(Node* n) { p_ = n; }
    explicit operator bool() const { return p_ != nullptr; }

   private:
    Node* p_ = nullptr;
  };

  using Children = std::array<Ref, kMaxEntries + 1>;
  struct Inner;

  // Whether K offers head(): its first eight bytes as a number, which a Compare whose probe carries
  // a head (BytesOrder) orders keys by wherever two heads differ.
  static constexpr bool kHeads = requires(const K& k) {
    { k.head() } -> std::same_as<std::uint64_t>;
  };
  struct NoHeads {};

  // Slots [0, count) of `entries` hold the entries; the others hold default values. An inner node
  // is an Inner, whose count + 1 children follow the entries in the same allocation: a descent
  // finds the child's address without first loading a separate array, one wait for memory fewer
  // per level in a tree too large for the cache.
  struct Node {
    explicit Node(bool leaf) : is_leaf(leaf) { new (&entries) Entries; }
    // A copy of `o`'s entries (an Inner copies its children too).
    Node(const Node& o) : count(o.count), is_leaf(o.is_leaf), above_leaves(o.above_leaves) {
      new (&entries) Entries;
      std::copy_n(o.entries.begin(), count, entries.begin());
    }
    // A node whose slots [0, filled) the caller fills with entries' bits (take_copy); the others
    // hold default values. A copy so makes each slot once, not a default value first.
    Node(bool leaf, int filled) : is_leaf(leaf) {
      for (int i = filled; i < kMaxEntries; ++i)
        new (&entries[static_cast<std::size_t>(i)]) value_type();
    }
    ~Node() { entries.~Entries(); }

    bool leaf() const { return is_leaf; }
    Ref& kid(int i) { return static_cast<Inner*>(this)->kids[static_cast<std::size_t>(i)]; }
    const Node* kid(int i) const {
      return static_cast<const Inner*>(this)->kids[static_cast<std::size_t>(i)].get();
    }
    value_type& at(int i) { return entries[static_cast<std::size_t>(i)]; }
    const value_type& at(int i) const { return entries[static_cast<std::size_t>(i)]; }

    std::atomic<std::uint32_t> refs{1};
    int count = 0;
    const bool is_leaf;
    // Made by the takeover build running on the map (changed in place by it); cleared when the
    // build ends, before anyone else can see the node.
    bool fresh = false;
    // An inner node whose children are leaves: a lookup asks for a child's lines knowing its kind.
    bool above_leaves = false;
    using Entries = std::array<value_type, kMaxEntries>;
    union {
      Entries entries;  // made by the constructors, so that take_copy makes each slot once
    };
  };
  // The entries' heads, [0, count) in use, lie after the children, so that a lookup passing
  // through reads the node's first line, its children and their heads: a few lines of a node
  // whose entries span a dozen. The upper levels of a large tree so take far less of the cache,
  // and stay there between lookups.
  struct Inner final : Node {
    Inner() : Node(false) {}
    explicit Inner(int filled) : Node(false, filled) {}
    // Shares (and counts) `o`'s children.
    Inner(const Inner& o) : Node(o) {
      std::copy_n(o.kids.begin(), this->count + 1, kids.begin());
      if constexpr (kHeads) std::copy_n(o.heads.begin(), this->count, heads.begin());
    }
    Children kids;
    [[no_unique_address]] std::conditional_t<kHeads, std::array<std::uint64_t, kMaxEntries>,
                                             NoHeads>
        heads;
  };

  // Nodes live in the process's slabs (slabs.h).
  template <class T, class... Args>
  static T* make(Args&&... args) {
    void* block = slab_allocate(sizeof(T));
    try {
      return new (block) T(std::forward<Args>(args)...);
    } catch (...) {
      slab_free(block, sizeof(T));
      throw;
    }
  }
  static Node* new_node(bool leaf) {
    if (leaf) return make<Node>(true);
    return make<Inner>();
  }
  // A copy of `o` holding the same references to entries and children without counting them
  // (the entries' bits copied: K and V are relocatable by bits, see Takeover).
  static Node* take_copy(const Node* o) {
    Node* n = o->leaf() ? make<Node>(true, o->count) : make<Inner>(o->count);
    n->count = o->count;
    n->above_leaves = o->above_leaves;
    const std::size_t entry_bytes = sizeof(value_type) * static_cast<std::size_t>(o->count);
    std::memcpy(static_cast<void*>(n->entries.data()), o->entries.data(), entry_bytes);
    if (!o->leaf()) {
      if constexpr (kHeads) {
        std::copy_n(static_cast<const Inner*>(o)->heads.begin(), o->count,
                    static_cast<Inner*>(n)->heads.begin());
      }
      for (int i = 0; i <= o->count; ++i) {
        static_cast<Inner*>(n)->kids[static_cast<std::size_t>(i)].reseat_uncounted(
            const_cast<Node*>(o->kid(i)));
      }
    }
    return n;
  }
  // Frees `n` without letting go of what it holds (a takeover's copy holds it now).
  static void free_uncounted(Node* n) { slab_free(n, n->leaf() ? sizeof(Node) : sizeof(Inner)); }
  static void destroy(Node* n) {
    if (n->leaf()) {
      n->~Node();
      slab_free(n, sizeof(Node));
    } else {
      static_cast<Inner*>(n)->~Inner();
      slab_free(n, sizeof(Inner));
    }
  }

  // Asks for every cache line of `n` (as large as an Inner: a leaf's size is not known before its
  // first line arrives) at once. A descent reads a node by binary search, a chain of dependent
  // loads that would each wait for memory when the node is cold (a large table, random keys);
  // fetched together, the lines arrive in about the time of one. The heads past the children are
  // left out: the searches that call this compare the entries themselves.
  static void prefetch_node(const Node* n) {
    const char* p = reinterpret_cast<const char*>(n);
    for (std::size_t off = 0; off < kEntriesAndKids; off += 64) __builtin_prefetch(p + off);
  }
  static constexpr std::size_t kEntriesAndKids =
      sizeof(Inner) - (kHeads ? sizeof(std::array<std::uint64_t, kMaxEntries>) : 0);
  // prefetch_node of a node known to be a leaf.
  static void prefetch_leaf(const Node* n) {
    const char* p = reinterpret_cast<const char*>(n);
    for (std::size_t off = 0; off < sizeof(Node); off += 64) __builtin_prefetch(p + off);
    __builtin_prefetch(p + sizeof(Node) - 1);
  }
  // The lines a lookup reads of an inner node: its first (the count) and those of its children
  // and heads.
  static void prefetch_passage(const Node* n) {
    const char* p = reinterpret_cast<const char*>(n);
    __builtin_prefetch(p);
    const char* kids = reinterpret_cast<const char*>(&static_cast<const Inner*>(n)->kids);
    const char* last = p + sizeof(Inner) - 1;
    for (const char* q = kids; q < last; q += 64) __builtin_prefetch(q);
    __builtin_prefetch(last);
  }
  // Sets the heads of `n` (held uniquely) from its entries, after they changed: all of them, the
  // one of slot i, or those after a new slot i / a removed one (the later ones move with them).
  static void sync_heads(Node* n) {
    for (int i = 0; i < n->count; ++i) set_head(n, i);
  }
  static void set_head(Node* n, int i) {
    if constexpr (kHeads) {
      if (n->leaf()) return;
      static_cast<Inner*>(n)->heads[static_cast<std::size_t>(i)] = n->at(i).first.head();
    }
  }
  static void head_added(Node* n, int i) {
    if constexpr (kHeads) {
      if (n->leaf()) return;
      std::uint64_t* heads = static_cast<Inner*>(n)->heads.data();
      for (int j = n->count - 1; j > i; --j) heads[j] = heads[j - 1];
      heads[i] = n->at(i).first.head();
    }
  }
  static void head_removed(Node* n, int i) {
    if constexpr (kHeads) {
      if (n->leaf()) return;
      std::uint64_t* heads = static_cast<Inner*>(n)->heads.data();
      for (int j = i; j < n->count; ++j) heads[j] = heads[j + 1];
    }
  }

  // Whether K and V declare that copying an object's bits moves it (relocatable_by_bits).
  static constexpr bool kMovesByBits = requires { typename K::relocatable_by_bits; }
  &&requires { typename V::relocatable_by_bits; };

  // Far more levels than a tree that fits in memory can have (each level multiplies the entries
  // by at least kMinEntries + 1).
  static constexpr int kMaxDepth = 24;

  // The entries a full node keeps on a split (the next one moves up, the rest go right): half, or
  // all it can while the right node gets kMinEntries, when the split is for an entry past its end.
  // A leaf split for such an entry keeps one more: the entry itself is put into the right leaf
  // straight after (no node between can take it), which so holds kMinEntries. An inner node's
  // right part gains an entry only when a child of it splits, so it cannot count on one.
  static constexpr int kEvenSplit = kMaxEntries / 2;
  static constexpr int kEndSplit = kMaxEntries - 1 - kMinEntries;
  static constexpr int kLeafEndSplit = kEndSplit + 1;

 public:
  // Walks one version of the map in ascending order. A default-constructed iterator is the end.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PersistentMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    // Only the frames in use are copied; the others are never read.
    const_iterator() {}
    const_iterator(const const_iterator& o) : root_(o.root_), depth_(o.depth_) {
      std::copy_n(o.path_.begin(), depth_, path_.begin());
    }
    const_iterator& operator=(const const_iterator& o) {
      if (this != &o) {
        root_ = o.root_;
        depth_ = o.depth_;
        std::copy_n(o.path_.begin(), depth_, path_.begin());
      }
      return *this;
    }
    const_iterator(const_iterator&& o) noexcept : root_(std::move(o.root_)), depth_(o.depth_) {
      std::copy_n(o.path_.begin(), depth_, path_.begin());
      o.depth_ = 0;
    }
    const_iterator& operator=(const_iterator&& o) noexcept {
      if (this != &o) {
        root_ = std::move(o.root_);
        depth_ = std::exchange(o.depth_, 0);
        std::copy_n(o.path_.begin(), depth_, path_.begin());
      }
      return *this;
    }

    reference operator*() const { return top().node->at(top().index); }
    pointer operator->() const { return &top().node->at(top().index); }

    const_iterator& operator++() {
      Frame& f = top();
      if (f.node->leaf()) {
        ++f.index;
        settle();
      } else {
        // The entries after entry i are those of child i + 1, then entry i + 1.
        ++f.index;
        push_leftmost(f.node->kid(f.index));
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }

    // Steps past up to `n` entries, but never past `stop` (the end, or a position of the same
    // version at or after this one); returns how many were passed. The entries left in a leaf are
    // passed in one step, so counting a long range costs a step per leaf, not per entry.
    std::size_t advance(std::size_t n, const const_iterator& stop) {
      std::size_t passed = 0;
      while (passed < n && depth_ > 0 && !(*this == stop)) {
        Frame& f = top();
        if (!f.node->leaf()) {
          ++*this;
          ++passed;
          continue;
        }
        int limit = f.node->count;
        if (stop.depth_ > 0 && stop.top().node == f.node && stop.top().index > f.index) {
          limit = stop.top().index;
        }
        const std::size_t take = std::min(static_cast<std::size_t>(limit - f.index), n - passed);
        f.index += static_cast<int>(take);
        passed += take;
        settle();
      }
      return passed;
    }

    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      if (a.depth_ == 0 || b.depth_ == 0) return a.depth_ == b.depth_;
      return a.top().node == b.top().node && a.top().index == b.top().index;
    }

   private:
    friend class PersistentMap;

    // One level of the walk. The last frame's entry is the current one; in every frame above it,
    // `index` is the entry that follows the child being walked (count when none follows there).
    // Left uninitialised in unused slots: an iterator is made for every lookup of a range, and
    // clearing the whole path each time would cost more than the walk.
    struct Frame {
      const Node* node;
      int index;
    };

    explicit const_iterator(const Ref& root) : root_(root) {}

    Frame& top() { return path_[static_cast<std::size_t>(depth_ - 1)]; }
    const Frame& top() const { return path_[static_cast<std::size_t>(depth_ - 1)]; }
    void push(const Node* n, int index) {
      if (depth_ == kMaxDepth) throw std::logic_error("persistent map deeper than its bound");
      path_[static_cast<std::size_t>(depth_++)] = Frame{n, index};
    }
    void push_leftmost(const Node* n) {
      for (;;) {
        push(n, 0);
        if (n->leaf()) return;
        n = n->kid(0);
      }
    }
    // Drops the frames whose entries are used up, so that the last one names an entry; at the
    // end, lets the version go.
    void settle() {
      while (depth_ > 0 && top().index == top().node->count) --depth_;
      if (depth_ == 0) root_ = Ref();
    }

    Ref root_;
    int depth_ = 0;
    std::array<Frame, kMaxDepth> path_;  // [0, depth_) in use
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
  // Whether anything else (another copy, an iterator) holds this version's root: when not, dropping
  // this map frees the version's nodes that no other version shares.
  bool shared() const { return root_ && root_->refs.load(std::memory_order_acquire) > 1; }
  // The number of nodes on a root-to-leaf path (the same for every leaf).
  int depth() const {
    int d = 0;
    for (const Node* n = root_.get(); n; n = n->leaf() ? nullptr : n->kid(0)) ++d;
    return d;
  }
  void clear() {
    root_ = Ref();
    size_ = 0;
  }

  // The value stored under `key`, or nullptr.
  template <class Q>
  const V* find(const Q& lookup) const {
    return find_by<false>(lookup);
  }
  // find for a caller whose keys come in ascending order, call after call: each node is searched
  // as an insert searches it, by branches that order predicts.
  template <class Q>
  const V* find_in_order(const Q& lookup) const {
    return find_by<true>(lookup);
  }
  // The value stored under each of `keys` (nullptr where absent) into out[0, keys.size()). The
  // descents run side by side, a level at a time, so that the nodes one level needs are asked for
  // together: a batch of lookups in a tree too large for the cache waits for memory about once
  // per level rather than once per key and level.
  template <class Q>
  void find_each(const Q* keys, std::size_t n, const V** out) const {
    constexpr std::size_t kLanes = 16;
    // Where Compare makes a probe of a key, each lane makes it once, for every level it descends.
    constexpr bool kProbed = !std::is_reference_v<decltype(probe(*keys))>;
    using Probe = std::remove_cvref_t<decltype(probe(*keys))>;
    constexpr bool kByHeads = kHeads && requires(const Probe& p) {
      std::uint64_t{p.head};
    };
    for (std::size_t base = 0; base < n; base += kLanes) {
      const std::size_t lanes = std::min(kLanes, n - base);
      const Node* at[kLanes];
      [[maybe_unused]] std::conditional_t<kProbed, Probe, char> probes[kLanes];
      for (std::size_t i = 0; i < lanes; ++i) {
        at[i] = root_.get();
        out[base + i] = nullptr;
        if constexpr (kProbed) probes[i] = probe(keys[base + i]);
      }
      auto key_of = [&](std::size_t i) -> const auto& {
        if constexpr (kProbed) {
          return probes[i];
        } else {
          return probe(keys[base + i]);
        }
      };
      // Every leaf is at the same depth, so the lanes reach the leaves together, and every node of
      // a level is of one kind: an inner node is asked for the lines a search by its heads reads.
      bool leaves = root_ && root_->leaf();
      for (bool walking = root_.get() != nullptr; walking;) {
        walking = false;
        for (std::size_t i = 0; i < lanes; ++i) {
          if (at[i] == nullptr) continue;
          if (leaves) {
            prefetch_leaf(at[i]);
          } else if constexpr (kByHeads) {
            prefetch_passage(at[i]);
          } else {
            prefetch_node(at[i]);
          }
        }
        bool next_leaves = false;
        for (std::size_t i = 0; i < lanes; ++i) {
          const Node* node = at[i];
          if (node == nullptr) continue;
          const auto& key = key_of(i);
          const int j = lookup_slot(node, key);
          next_leaves = node->above_leaves;
          if (holds_at(node, j, key)) {
            out[base + i] = &node->at(j).second;
            at[i] = nullptr;
            continue;
          }
          at[i] = node->leaf() ? nullptr : node->kid(j);
          walking = walking || at[i] != nullptr;
        }
        leaves = next_leaves;
      }
    }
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
    return insert<false>(std::forward<KK>(key), std::forward<VV>(value), replaced, nullptr);
  }

  // What a batch of writes to a copy of a version that stays in use took over from that version.
  //
  // A path copy counts every reference the copied node holds (its entries' values and long keys,
  // its children) once more, and freeing the replaced version later counts them all down again:
  // two passes over memory the batch otherwise never reads. Written through assign_taking_over,
  // the copy instead holds the old node's references uncounted and the old node is listed here.
  // Once the batch's version has replaced the old one, release_old settles the list: when nobody
  // else holds the old version's copied nodes they are freed (with this object) without their
  // references counted down -- the new version owns those now; otherwise, and in keep_old (the
  // old version stays, say when the batch is dropped), every listed node's references are counted
  // as the copy would have counted them, and the versions are independent again.
  //
  // Rules: the map written is a copy of a version (`old`) that lives, unchanged, until the
  // takeover is settled (its destructor settles by keep_old), and the map written is not dropped
  // before then; finish() is called when the batch is done, before anyone else can see the map or
  // writes to it otherwise; K and V are relocatable by their bits (they declare
  // relocatable_by_bits).
  class Takeover {
   public:
    Takeover() = default;
    Takeover(const Takeover&) = delete;
    Takeover& operator=(const Takeover&) = delete;
    Takeover(Takeover&& o) noexcept
        : taken_(std::move(o.taken_)),
          fresh_(std::move(o.fresh_)),
          dropped_(std::move(o.dropped_)),
          state_(std::exchange(o.state_, State::kIdle)) {}
    Takeover& operator=(Takeover&& o) noexcept {
      if (this != &o) {
        settle_now();
        taken_ = std::move(o.taken_);
        fresh_ = std::move(o.fresh_);
        dropped_ = std::move(o.dropped_);
        state_ = std::exchange(o.state_, State::kIdle);
      }
      return *this;
    }
    ~Takeover() { settle_now(); }

    // Ends the batch: its nodes become ordinary nodes.
    void finish() {
      for (Node* n : fresh_) n->fresh = false;
      fresh_.clear();
      fresh_.shrink_to_fit();
    }
    // Counts the references the batch's copies hold, so that the old version can go on and
    // either version be dropped alone.
    void keep_old() {
      finish();
      if (state_ == State::kTaking) count_copies();
      state_ = State::kIdle;
    }
    // Called once the batch's version replaced `old`, the version it was copied from: when
    // nothing but `old` holds its copied nodes, empties `old` without counting them down, keeps
    // them to free when this object goes, and returns true; otherwise keeps `old` (keep_old).
    bool release_old(PersistentMap& old) {
      finish();
      if (state_ != State::kTaking) return false;
      // The root is the one counted reference into the old nodes; each of the others is held by
      // its parent only when its count is one. Only writers raise these counts, and only through
      // a copy of a version holding the node: nothing can raise one of them from here on.
      bool alone = !taken_.empty() && old.root_.get() == taken_.front();
      for (std::size_t i = 0; alone && i < taken_.size(); ++i) {
        alone = taken_[i]->refs.load(std::memory_order_acquire) == 1;
      }
      if (!alone) {
        keep_old();
        return false;
      }
      old.root_.reseat_uncounted(nullptr);
      old.size_ = 0;
      state_ = State::kOwned;
      return true;
    }

   private:
    friend class PersistentMap;
    enum class State : std::uint8_t {
      kIdle,    // nothing taken, or settled
      kPlain,   // the batch found its map unshared and writes it as usual
      kTaking,  // taken_ lists the old nodes copied
      kOwned,   // taken_ lists old nodes to free without counting down what they hold
    };

    // Room for what one write can add, so that listing never fails halfway through a write.
    void reserve_for_write() {
      auto room = [](auto& v, std::size_t n) {
        if (v.capacity() - v.size() < n) v.reserve(std::max(v.capacity() * 2, v.size() + n));
      };
      room(taken_, kMaxDepth + 1);
      room(fresh_, 2 * kMaxDepth + 2);
      room(dropped_, 1);
    }
    // Room for one take (and the node a split then makes).
    void reserve_for_take() {
      if (taken_.size() == taken_.capacity() || fresh_.capacity() - fresh_.size() < 2) {
        reserve_for_write();
      }
    }
    // Makes the node `slot` holds the batch's own: a copy holding its references uncounted.
    // `counted`: the slot is the map's root, whose reference is counted (and let go of here).
    void take(Ref& slot, bool counted) {
      Node* old = slot.get();
      if (old->fresh) return;
      Node* copy = take_copy(old);
      mark(copy);
      taken_.push_back(old);
      if (counted) {
        slot = Ref::adopt(copy);
      } else {
        slot.reseat_uncounted(copy);
      }
    }
    void mark(Node* n) {
      n->fresh = true;
      fresh_.push_back(n);
    }
    // What a copy would have counted: every listed node's entries and children once more; then
    // the reference each listed node but the root had from its old parent, which its copy's
    // parent let go of uncounted, counted down (never to zero: the old parent still holds it).
    void count_copies() {
      for (Node* n : taken_) {
        for (int i = 0; i < n->count; ++i) {
          union Counted {
            explicit Counted(const value_type& e) : entry(e) {}
            ~Counted() {}
            value_type entry;
          };
          Counted again(n->at(i));  // a copy never destroyed: the entry counted once more
        }
        if (!n->leaf()) {
          for (int i = 0; i <= n->count; ++i) {
            n->kid(i)->refs.fetch_add(1, std::memory_order_relaxed);
          }
        }
      }
      for (std::size_t i = 1; i < taken_.size(); ++i) Ref::adopt(taken_[i]);
      taken_.clear();
      taken_.shrink_to_fit();
      dropped_.clear();
    }
    void settle_now() noexcept {
      if (state_ == State::kOwned) {
        for (Node* n : taken_) free_uncounted(n);
        taken_.clear();
        dropped_.clear();
      } else {
        keep_old();
      }
      state_ = State::kIdle;
    }

    std::vector<Node*> taken_;  // old nodes copied, each listed after its parent
    std::vector<Node*> fresh_;  // nodes the batch made, marked fresh until finish()
    std::vector<V> dropped_;    // values the batch replaced: each holds a reference of the old
                                // version's (counted down when the takeover settles)
    State state_ = State::kIdle;
  };

  // insert_or_assign within the batch `t` (see Takeover). Returns the value replaced (`t` keeps
  // it until it settles), or nullptr when the key was new.
  template <class KK, class VV>
  requires(
      requires { typename K::relocatable_by_bits; } &&
      requires {
        typename V::relocatable_by_bits;
      }) const V* assign_taking_over(KK&& key, VV&& value, Takeover& t) {
    if (t.state_ == Takeover::State::kIdle) {
      t.state_ = root_ && root_->refs.load(std::memory_order_acquire) > 1 ? Takeover::State::kTaking
                                                                          : Takeover::State::kPlain;
    }
    if (t.state_ == Takeover::State::kPlain) {
      t.reserve_for_write();
      V replaced;
      if (insert_or_assign(std::forward<KK>(key), std::forward<VV>(value), &replaced)) {
        return nullptr;
      }
      t.dropped_.push_back(std::move(replaced));
      return &t.dropped_.back();
    }
    if (t.state_ != Takeover::State::kTaking) {
      throw std::logic_error("persistent map takeover written after it settled");
    }
    t.reserve_for_write();
    if (insert<true>(std::forward<KK>(key), std::forward<VV>(value), nullptr, &t)) return nullptr;
    return &t.dropped_.back();
  }

  // Writes every entry of `run`, another map of this type, within the batch `t`: what
  // assign_taking_over of each entry in key order does, in one walk down the tree. The run is
  // split among a node's children by its keys, each node the run reaches is made the batch's own
  // once, and a child takes its share of the run at one visit; a node splits only when an entry
  // must go into it and it is full. (The tree may so come out shaped otherwise than by writes one
  // at a time, with the same entries.)
  //
  // `value_of(entry)` gives the value to store for an entry of `run`; it is called once per entry,
  // when the write can no longer fail, and must not throw. `written(entry, replaced)` is told of
  // each write as it is made: `replaced` is the value the entry replaced (`t` keeps it until it
  // settles), or nullptr when its key was new; it must not throw. Should the walk fail (making a
  // node), the map holds the entries `written` was told of, the first ones of `run` in key order,
  // and is whole.
  template <class ValueOf, class Written>
  requires(
      requires { typename K::relocatable_by_bits; } &&
      requires {
        typename V::relocatable_by_bits;
      }) void assign_all_taking_over(const PersistentMap& run, Takeover& t, ValueOf&& value_of,
                                     Written&& written) {
    if (run.empty()) return;
    if (t.state_ == Takeover::State::kIdle) {
      t.state_ = root_ && root_->refs.load(std::memory_order_acquire) > 1 ? Takeover::State::kTaking
                                                                          : Takeover::State::kPlain;
    }
    if (t.state_ != Takeover::State::kTaking && t.state_ != Takeover::State::kPlain) {
      throw std::logic_error("persistent map takeover written after it settled");
    }
    std::vector<const value_type*> entries;
    entries.reserve(run.size());
    for (const value_type& e : run) entries.push_back(&e);
    // Every write replaces at most one value: listing them never fails halfway through a write.
    t.dropped_.reserve(t.dropped_.size() + entries.size());
    RunWalk<ValueOf, Written> walk{entries.data(), &t, value_of, written};
    if (t.state_ == Takeover::State::kTaking) {
      write_all<true>(walk, entries.size());
    } else {
      write_all<false>(walk, entries.size());
    }
  }

  // insert_or_assign of each of `entries` in turn, their keys strictly ascending, in one walk down
  // the tree as assign_all_taking_over makes it (without a takeover: nodes anyone else holds are
  // copied): a run that lands in a few places of a large map so pays a descent per place, not per
  // entry. The entries' values are moved into the map and their keys copied. Should the walk fail
  // (making a node), the map holds the first entries of the run and is whole, and the values of
  // the others are where they were.
  void assign_sorted(std::span<value_type> entries) {
    if (entries.empty()) return;
    std::vector<const value_type*> run;
    run.reserve(entries.size());
    for (const value_type& e : entries) run.push_back(&e);
    auto value_of = [](const value_type& e) -> V {
      return std::move(const_cast<value_type&>(e).second);
    };
    auto written = [](const value_type&, const V*) {};
    RunWalk<decltype(value_of), decltype(written)> walk{run.data(), nullptr, value_of, written};
    write_all<false>(walk, run.size());
  }

  // Removes `key`; returns whether it was present. An absent key copies nothing.
  template <class Q>
  bool erase(const Q& lookup) {
    const auto& key = probe(lookup);
    // One descent finds the key and notes the slot it took at each level; the removal then walks
    // those slots, searching no node twice. Copying the path waits until the key is known to be
    // there.
    std::array<int, kMaxDepth> slots;
    int levels = 0;
    for (const Node* n = root_.get();;) {
      if (n == nullptr) return false;
      const int i = erase_slot(n, key);
      slots[static_cast<std::size_t>(levels++)] = i;
      if (holds_at(n, i, key)) break;
      if (n->leaf()) return false;
      n = n->kid(i);
    }
    make_unique(root_);
    erase_at(root_.get(), slots.data(), levels - 1);
    if (root_->count == 0) {
      root_ = root_->leaf() ? Ref() : std::move(root_->kid(0));
    }
    --size_;
    return true;
  }

  // Throws std::logic_error naming the first invariant the tree breaks (key order, node fill
  // bounds, leaves at one depth, an inner node's heads and its children-are-leaves flag, no node
  // left marked by a batch, the size): for tests.
  void check_invariants() const {
    int leaf_depth = -1;
    const std::size_t entries =
        root_ ? check_node(root_.get(), nullptr, nullptr, 0, leaf_depth) : 0;
    if (root_ && root_->count == 0) throw std::logic_error("persistent map: empty root");
    if (entries != size_) throw std::logic_error("persistent map: size differs from its entries");
  }

  const_iterator begin() const {
    const_iterator it(root_);
    if (root_) it.push_leftmost(root_.get());
    it.settle();
    return it;
  }
  const_iterator end() const { return const_iterator(); }

  // The map of the entries take(0), ..., take(n - 1), given in strictly ascending key order, built
  // a level at a time from the leaves up: no search, no shift, no split. Its nodes are as full as
  // an ascending run of inserts leaves them. Every node is made before the first entry is taken,
  // so a failed allocation takes nothing; `take` must not throw.
  template <class Take>
  static PersistentMap from_sorted(std::size_t n, Take&& take) {
    PersistentMap out;
    if (n == 0) return out;
    // Nodes per level, leaves first. A level of m entries spread over p nodes sends the p - 1
    // entries between its nodes up, where they sit between the p nodes as their parents' entries.
    std::vector<std::size_t> level_nodes;
    for (std::size_t m = n, fill = kLeafEndSplit;; fill = kEndSplit) {
      const std::size_t p = m <= kMaxEntries ? 1 : (m + 1 + fill) / (fill + 1);
      level_nodes.push_back(p);
      if (p == 1) break;
      m = p - 1;
    }
    std::vector<Ref> below;
    std::vector<Ref> made;
    below.reserve(level_nodes.front());
    made.reserve(level_nodes.front());
    std::vector<value_type> ups;
    std::vector<value_type> next_ups;
    ups.reserve(level_nodes.front() - 1);
    next_ups.reserve(level_nodes.front() - 1);
    // Every node, made up front: leaves into `below`, the inner nodes of all levels into `made`.
    for (std::size_t i = 0; i < level_nodes.front(); ++i) {
      below.push_back(Ref::adopt(new_node(/*leaf=*/true)));
    }
    std::size_t inner = 0;
    for (std::size_t l = 1; l < level_nodes.size(); ++l) inner += level_nodes[l];
    std::vector<Ref> inner_nodes;
    inner_nodes.reserve(inner);
    for (std::size_t i = 0; i < inner; ++i) {
      inner_nodes.push_back(Ref::adopt(new_node(/*leaf=*/false)));
    }
    // Nothing below allocates.
    std::size_t taken = 0;
    std::size_t m = n;
    std::size_t next_inner = 0;
    for (std::size_t l = 0; l < level_nodes.size(); ++l) {
      const std::size_t p = level_nodes[l];
      const std::size_t spread = m - (p - 1);  // entries kept in this level's nodes
      std::size_t kid = 0;
      std::size_t up = 0;
      next_ups.clear();
      made.clear();
      for (std::size_t j = 0; j < p; ++j) {
        Ref node = l == 0 ? std::move(below[j]) : std::move(inner_nodes[next_inner++]);
        const int count = static_cast<int>(spread / p + (j < spread % p ? 1 : 0));
        auto entry = [&]() -> value_type {
          if (l == 0) return take(taken++);
          return std::move(ups[up++]);
        };
        for (int i = 0; i < count; ++i) {
          node->at(i) = entry();
          if (l > 0) node->kid(i) = std::move(below[kid++]);
        }
        node->count = count;
        if (l > 0) {
          node->kid(count) = std::move(below[kid++]);
          node->above_leaves = l == 1;
          sync_heads(node.get());
        }
        if (j + 1 < p) next_ups.push_back(entry());
        made.push_back(std::move(node));
      }
      std::swap(ups, next_ups);
      std::swap(below, made);
      m = p - 1;
    }
    out.root_ = std::move(below.front());
    out.size_ = n;
    return out;
  }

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
  // `key` as the searches compare it: Compare's probe of it where it has one, else itself.
  template <class Q>
  decltype(auto) probe(const Q& key) const {
    if constexpr (requires { cmp_.probe(key); }) {
      return cmp_.probe(key);
    } else {
      return (key);
    }
  }

  template <bool kOrdered, class Q>
  const V* find_by(const Q& lookup) const {
    const auto& key = probe(lookup);
    const Node* n = root_.get();
    if constexpr (!kOrdered && kHeads && requires { std::uint64_t{key.head}; }) {
      if (!n) return nullptr;
      prefetch_node(n);
      while (!n->leaf()) {
        const Inner* in = static_cast<const Inner*>(n);
        const int i = lower_index_by_heads(in, key);
        if (i < n->count && in->heads[static_cast<std::size_t>(i)] == key.head &&
            cmp_(key, n->at(i).first) == 0) {
          return &n->at(i).second;
        }
        n = n->kid(i);
        if (in->above_leaves) {
          prefetch_leaf(n);
        } else {
          prefetch_passage(n);
        }
      }
      const int i = lower_index(n, key);
      if (i < n->count && cmp_(key, n->at(i).first) == 0) return &n->at(i).second;
      return nullptr;
    }
    while (n) {
      prefetch_node(n);
      const int i = kOrdered ? lower_index_ordered(n, key) : lower_index(n, key);
      if (i < n->count && cmp_(key, n->at(i).first) == 0) return &n->at(i).second;
      n = n->leaf() ? nullptr : n->kid(i);
    }
    return nullptr;
  }

  // The first slot of `n` whose key is not below `key`. The span left to search halves a number
  // of times set by the count alone, and which half it keeps is picked without a branch: a lookup
  // of a random key would otherwise mispredict about every other step of every level.
  template <class Q>
  int lower_index(const Node* n, const Q& key) const {
    int len = n->count;
    if (len == 0) return 0;
    int base = 0;
    while (len > 1) {
      const int half = len / 2;
      base = cmp_(key, n->at(base + half).first) > 0 ? base + half : base;
      len -= half;
    }
    return base + static_cast<int>(cmp_(key, n->at(base).first) > 0);
  }
  // lower_index of an inner node by its heads, reading an entry's key only where its head is the
  // key's (the order of two keys of different heads is that of their heads).
  template <class P>
  int lower_index_by_heads(const Inner* n, const P& key) const {
    auto above = [&](int j) {
      const std::uint64_t head = n->heads[static_cast<std::size_t>(j)];
      if (head != key.head) return key.head > head;
      return cmp_(key, n->at(j).first) > 0;
    };
    int len = n->count;
    if (len == 0) return 0;
    int base = 0;
    while (len > 1) {
      const int half = len / 2;
      base = above(base + half) ? base + half : base;
      len -= half;
    }
    return base + static_cast<int>(above(base));
  }
  // lower_index by a search that branches: writes mostly come in key order, which the branches
  // predict, and stop early.
  template <class Q>
  int lower_index_ordered(const Node* n, const Q& key) const {
    int lo = 0, hi = n->count;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (cmp_(key, n->at(mid).first) > 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  // The first slot of `n` whose key is above `key`.
  template <class Q>
  int upper_index(const Node* n, const Q& key) const {
    int lo = 0, hi = n->count;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (cmp_(key, n->at(mid).first) >= 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // insert_or_assign; with kTaking, within the takeover `t`: nodes are made the batch's own by
  // t->take, made ones are marked, and a replaced value goes to t's list.
  template <bool kTaking, class KK, class VV>
  bool insert(KK&& key, VV&& value, V* replaced, Takeover* t) {
    // Read before `key` is moved into its entry, which ends the walk.
    const auto& probed = probe(key);
    auto own = [t](Ref& slot, bool counted) {
      if constexpr (kTaking) {
        t->take(slot, counted);
      } else {
        make_unique(slot);
      }
    };
    auto made = [t](Node* n) {
      if constexpr (kTaking) t->mark(n);
      return n;
    };
    if (!root_) {
      root_ = Ref::adopt(made(new_node(/*leaf=*/true)));
      root_->at(0) = value_type(std::forward<KK>(key), std::forward<VV>(value));
      root_->count = 1;
      ++size_;
      return true;
    }
    own(root_, true);
    if (root_->count == kMaxEntries) {
      // Splitting on the way down keeps room in every node entered for the entry a split below
      // it would move up. The split fails only making its new node, before it changes anything:
      // then the root goes back, so a failed insert leaves the map as it was, and the new root
      // is the batch's own only once it holds the tree.
      Ref grown = Ref::adopt(new_node(/*leaf=*/false));
      grown->kid(0) = std::move(root_);
      grown->above_leaves = grown->kid(0)->leaf();
      try {
        split_child(grown.get(), 0, split_point(grown->kid(0).get(), probed), made);
      } catch (...) {
        root_ = std::move(grown->kid(0));
        throw;
      }
      made(grown.get());
      root_ = std::move(grown);
    }
    Node* n = root_.get();
    for (;;) {
      int i = lower_index_ordered(n, probed);
      if (i < n->count && cmp_(probed, n->at(i).first) == 0) {
        if constexpr (kTaking) {
          t->dropped_.push_back(std::move(n->at(i).second));
        } else {
          if (replaced) *replaced = std::move(n->at(i).second);
        }
        n->at(i).second = std::forward<VV>(value);
        return false;
      }
      if (n->leaf()) {
        emplace_entry(n, i, std::forward<KK>(key), std::forward<VV>(value));
        ++size_;
        return true;
      }
      prefetch_node(n->kid(i).get());
      own(n->kid(i), false);
      if (n->kid(i)->count == kMaxEntries) {
        split_child(n, i, split_point(n->kid(i).get(), probed), made);
        const auto c = cmp_(probed, n->at(i).first);
        if (c == 0) continue;  // the key moved up into this node: found there next round
        if (c > 0) ++i;
      }
      n = n->kid(i).get();
    }
  }

  // One assign_all_taking_over or assign_sorted: the run's entries in key order and what to tell
  // of each write.
  template <class ValueOf, class Written>
  struct RunWalk {
    const value_type* const* run;
    Takeover* t;  // null for assign_sorted
    ValueOf& value_of;
    Written& written;

    // Stores run entry `e` over the value `slot` holds under the same key (without a takeover,
    // letting go of that value).
    void replace(V& slot, const value_type& e) {
      if (t == nullptr) {
        const V old = std::exchange(slot, value_of(e));
        written(e, &old);
        return;
      }
      t->dropped_.push_back(std::move(slot));
      slot = value_of(e);
      written(e, &t->dropped_.back());
    }
  };

  // Makes the node `slot` holds the batch's own: with kTaking through the takeover `t` (`counted`:
  // the slot is the map's root), else by a copy where anyone else holds it. Room for what the
  // takeover lists is made first, so that listing never fails after a node is made.
  template <bool kTaking>
  static void own_for(Ref& slot, bool counted, Takeover* t) {
    if constexpr (kTaking) {
      if (slot->fresh) return;
      t->reserve_for_take();
      t->take(slot, counted);
    } else {
      make_unique(slot);
    }
  }

  template <bool kTaking, class Walk>
  void write_all(Walk& w, std::size_t n) {
    auto made = [t = w.t](Node* node) {
      if constexpr (kTaking) t->mark(node);
      return node;
    };
    if (!root_) {
      // Written straight after, before anything else can fail: the map never holds an empty node.
      if constexpr (kTaking) w.t->reserve_for_write();
      root_ = Ref::adopt(made(new_node(/*leaf=*/true)));
    } else {
      own_for<kTaking>(root_, true, w.t);
    }
    for (std::size_t pos = 0;;) {
      pos = write_run<kTaking>(root_.get(), pos, n, w);
      if (pos == n) return;
      // The root is full and the next entry must go into it or into a child that must split: the
      // tree grows a level (a failure leaves the root as it was, see insert).
      if constexpr (kTaking) w.t->reserve_for_write();
      Ref grown = Ref::adopt(new_node(/*leaf=*/false));
      grown->kid(0) = std::move(root_);
      grown->above_leaves = grown->kid(0)->leaf();
      try {
        split_child(grown.get(), 0, split_point(grown->kid(0).get(), probe(w.run[pos]->first)),
                    made);
      } catch (...) {
        root_ = std::move(grown->kid(0));
        throw;
      }
      made(grown.get());
      root_ = std::move(grown);
    }
  }

  // Writes the run's entries [pos, end), which all lie in the key range of `n` (the batch's own),
  // into the subtree of `n`, in key order. Returns where it stopped: `end`, or the first entry
  // that must go into `n` or into a child of it that must split while `n` is full (the caller
  // splits `n` and goes on from there).
  template <bool kTaking, class Walk>
  std::size_t write_run(Node* n, std::size_t pos, std::size_t end, Walk& w) {
    int i = 0;
    if (n->leaf()) {
      for (; pos < end; ++pos, ++i) {
        const value_type& e = *w.run[pos];
        bool equal;
        i = slot_from(n, probe(e.first), i, equal);
        if (equal) {
          w.replace(n->at(i).second, e);
          continue;
        }
        if (n->count == kMaxEntries) return pos;
        emplace_entry(n, i, e.first, w.value_of(e));
        ++size_;
        w.written(e, nullptr);
      }
      return end;
    }
    auto made = [t = w.t](Node* node) {
      if constexpr (kTaking) t->mark(node);
      return node;
    };
    while (pos < end) {
      const value_type& e = *w.run[pos];
      bool equal;
      i = slot_from(n, probe(e.first), i, equal);
      if (equal) {
        w.replace(n->at(i).second, e);
        ++pos;
        continue;
      }
      // Child i takes the entries below the key that follows it.
      const std::size_t stop = i == n->count ? end : run_below(w.run, pos + 1, end, n->at(i).first);
      prefetch_node(n->kid(i).get());
      own_for<kTaking>(n->kid(i), false, w.t);
      pos = write_run<kTaking>(n->kid(i).get(), pos, stop, w);
      if (pos == stop) continue;
      if (n->count == kMaxEntries) return pos;
      if constexpr (kTaking) w.t->reserve_for_take();
      split_child(n, i, split_point(n->kid(i).get(), probe(w.run[pos]->first)), made);
    }
    return end;
  }

  // The first slot of `n` from `from` on whose key is not below `key` (the keys before `from` are
  // below it), and whether that key is `key`: one search that stops where it meets the key.
  template <class Q>
  int slot_from(const Node* n, const Q& key, int from, bool& equal) const {
    int lo = from, hi = n->count;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      const auto c = cmp_(key, n->at(mid).first);
      if (c == 0) {
        equal = true;
        return mid;
      }
      if (c > 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    equal = false;
    return lo;
  }

  // The first of the run's entries [from, end) whose key is not below `key` (`end` when none is).
  // Most children take a few entries of a run: the search steps out from `from` in doubling
  // strides before it halves.
  std::size_t run_below(const value_type* const* run, std::size_t from, std::size_t end,
                        const K& key) const {
    auto below = [&](std::size_t j) { return cmp_(probe(run[j]->first), key) < 0; };
    std::size_t lo = from;  // every entry before lo is below
    std::size_t next = from;
    for (std::size_t stride = 1; next < end && below(next); stride *= 2) {
      lo = next + 1;
      next += stride;
    }
    std::size_t hi = std::min(next, end);
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (below(mid)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  std::size_t check_node(const Node* n, const K* lo, const K* hi, int depth,
                         int& leaf_depth) const {
    auto fail = [](const char* what) {
      throw std::logic_error(std::string("persistent map: ") + what);
    };
    if (n->count > kMaxEntries || n->count < (depth == 0 ? 1 : kMinEntries)) {
      fail("node fill out of bounds");
    }
    if (n->fresh) fail("node still marked by a batch");
    for (int i = 0; i < n->count; ++i) {
      const K& key = n->at(i).first;
      if ((i == 0 && lo && cmp_(*lo, key) >= 0) || (i > 0 && cmp_(n->at(i - 1).first, key) >= 0) ||
          (hi && cmp_(key, *hi) >= 0)) {
        fail("keys out of order");
      }
    }
    if (n->leaf()) {
      if (leaf_depth == -1) leaf_depth = depth;
      if (leaf_depth != depth) fail("leaves at different depths");
      return static_cast<std::size_t>(n->count);
    }
    std::size_t entries = static_cast<std::size_t>(n->count);
    for (int i = 0; i <= n->count; ++i) {
      const Node* kid = n->kid(i);
      if (!kid) fail("missing child");
      if (kid->leaf() != n->above_leaves) fail("children-are-leaves flag wrong");
      if constexpr (kHeads) {
        if (i < n->count && static_cast<const Inner*>(n)->heads[static_cast<std::size_t>(i)] !=
                                n->at(i).first.head()) {
          fail("head differs from its key");
        }
      }
      entries += check_node(kid, i == 0 ? lo : &n->at(i - 1).first,
                            i == n->count ? hi : &n->at(i).first, depth + 1, leaf_depth);
    }
    return entries;
  }

  // Makes `n` reachable from the caller only, copying it when anyone else holds it. The copy
  // shares (and counts) the children.
  static void make_unique(Ref& n) {
    if (n->refs.load(std::memory_order_acquire) == 1) return;
    n = Ref::adopt(n->leaf() ? make<Node>(*n.get())
                             : make<Inner>(*static_cast<const Inner*>(n.get())));
  }

  // Removes the entry at slot i of `n`, shifting the rest down and clearing the freed slot, so
  // nothing stays alive in it. Where K and V move by their bits, the entries after slot i move down
  // as one block of memory over the emptied slot, and the last slot, whose bits now live one slot
  // down, is made afresh without letting go of anything.
  static value_type take_entry(Node* n, int i) {
    value_type out = std::move(n->at(i));
    if constexpr (kMovesByBits && std::is_nothrow_default_constructible_v<value_type>) {
      value_type* at = n->entries.data() + i;
      at->~value_type();
      std::memmove(static_cast<void*>(at), static_cast<const void*>(at + 1),
                   sizeof(value_type) * static_cast<std::size_t>(n->count - i - 1));
      new (static_cast<void*>(n->entries.data() + n->count - 1)) value_type();
    } else {
      std::move(n->entries.begin() + i + 1, n->entries.begin() + n->count, n->entries.begin() + i);
      n->at(n->count - 1) = value_type();
    }
    --n->count;
    head_removed(n, i);
    return out;
  }
  static Ref take_kid(Node* n, int i, int kids_before) {
    Ref out = std::move(n->kid(i));
    for (int j = i; j + 1 < kids_before; ++j) n->kid(j) = std::move(n->kid(j + 1));
    n->kid(kids_before - 1) = Ref();
    return out;
  }
  static void put_entry(Node* n, int i, value_type&& e) {
    emplace_entry(n, i, std::move(e));
    head_added(n, i);
  }
  // Makes an entry of `args` at slot i of `n` (not full), the entries from i on moving up one.
  // Where K and V move by their bits, those entries move as one block of memory: the free slot
  // past them holds an empty entry (nothing to let go of), and slot i is then built over the bits
  // its old entry left behind (now slot i + 1's), nothing let go of there either.
  template <class... Args>
  static void emplace_entry(Node* n, int i, Args&&... args) {
    if constexpr (kMovesByBits && std::is_nothrow_constructible_v<value_type, Args&&...>) {
      value_type* at = n->entries.data() + i;
      std::memmove(static_cast<void*>(at + 1), static_cast<const void*>(at),
                   sizeof(value_type) * static_cast<std::size_t>(n->count - i));
      new (static_cast<void*>(at)) value_type(std::forward<Args>(args)...);
    } else {
      std::move_backward(n->entries.begin() + i, n->entries.begin() + n->count,
                         n->entries.begin() + n->count + 1);
      n->at(i) = value_type(std::forward<Args>(args)...);
    }
    ++n->count;
  }
  static void put_kid(Node* n, int i, int kids_before, Ref kid) {
    for (int j = kids_before; j > i; --j) n->kid(j) = std::move(n->kid(j - 1));
    n->kid(i) = std::move(kid);
  }

  // Where the full node `c` splits for an insertion of `key`.
  template <class Q>
  int split_point(const Node* c, const Q& key) const {
    if (cmp_(key, c->at(kMaxEntries - 1).first) <= 0) return kEvenSplit;
    return c->leaf() ? kLeafEndSplit : kEndSplit;
  }

  // Splits the full child i of `p` (both held uniquely; `p` not full): it keeps its first `keep`
  // entries, entry `keep` moves up into `p` at slot i, and the rest become a new child i + 1.
  // `made` is told of the new node.
  template <class Made>
  static void split_child(Node* p, int i, int keep, Made&& made) {
    Node* c = p->kid(i).get();
    Ref right = Ref::adopt(made(new_node(c->leaf())));
    right->above_leaves = c->above_leaves;
    const int moved = kMaxEntries - 1 - keep;
    for (int j = 0; j < moved; ++j) {
      right->at(j) = std::move(c->at(keep + 1 + j));
      c->at(keep + 1 + j) = value_type();
      if (!c->leaf()) right->kid(j) = std::move(c->kid(keep + 1 + j));
    }
    if (!c->leaf()) {
      right->kid(moved) = std::move(c->kid(kMaxEntries));
      if constexpr (kHeads) {
        auto& from = static_cast<Inner*>(c)->heads;
        std::copy_n(from.begin() + keep + 1, moved,
                    static_cast<Inner*>(right.get())->heads.begin());
      }
    }
    right->count = moved;
    value_type middle = std::move(c->at(keep));
    c->at(keep) = value_type();
    c->count = keep;
    put_kid(p, i + 1, p->count + 1, std::move(right));
    put_entry(p, i, std::move(middle));
  }

  // lower_index of `n`, an inner node searched by its heads where it keeps them and `key` has one.
  template <class Q>
  int lookup_slot(const Node* n, const Q& key) const {
    if constexpr (kHeads && requires { std::uint64_t{key.head}; }) {
      if (!n->leaf()) return lower_index_by_heads(static_cast<const Inner*>(n), key);
    }
    return lower_index(n, key);
  }

  // Whether slot j of `n`, the one lookup_slot gave for `key`, holds `key`: in an inner node
  // searched by its heads, read only where the heads are equal.
  template <class Q>
  bool holds_at(const Node* n, int j, const Q& key) const {
    if (j >= n->count) return false;
    if constexpr (kHeads && requires { std::uint64_t{key.head}; }) {
      if (!n->leaf() &&
          static_cast<const Inner*>(n)->heads[static_cast<std::size_t>(j)] != key.head) {
        return false;
      }
    }
    return cmp_(key, n->at(j).first) == 0;
  }

  // The slot an erase's descent takes in `n`: the first whose key is not below `key`. An inner node
  // is searched by its heads where it keeps them; erases mostly come in key order, which the
  // branches of the leaf's search predict.
  template <class Q>
  int erase_slot(const Node* n, const Q& key) const {
    if constexpr (kHeads && requires { std::uint64_t{key.head}; }) {
      if (!n->leaf()) return lower_index_by_heads(static_cast<const Inner*>(n), key);
    }
    return lower_index_ordered(n, key);
  }

  // Removes the entry the slots lead to from the subtree of `n` (held uniquely): slots[0] is the
  // slot taken in `n`, and `below` levels under it the entry sits at the last slot. Children may be
  // left with one entry too few; the caller mends that (fix_child).
  void erase_at(Node* n, const int* slots, int below) {
    const int i = slots[0];
    if (n->leaf()) {
      take_entry(n, i);
      return;
    }
    make_unique(n->kid(i));
    if (below == 0) {
      // An inner entry is replaced by its predecessor, the last entry of the subtree before it.
      n->at(i) = take_last(n->kid(i).get());
      set_head(n, i);
    } else {
      erase_at(n->kid(i).get(), slots + 1, below - 1);
    }
    fix_child(n, i);
  }

  // Removes and returns the last entry of the subtree of `n` (held uniquely).
  static value_type take_last(Node* n) {
    if (n->leaf()) return take_entry(n, n->count - 1);
    const int last = n->count;
    make_unique(n->kid(last));
    value_type out = take_last(n->kid(last).get());
    fix_child(n, last);
    return out;
  }

  // Brings child i of `p` (both held uniquely) back to kMinEntries when it fell one short: by
  // borrowing through `p` from a sibling that can spare an entry, else by merging with a sibling.
  static void fix_child(Node* p, int i) {
    Node* c = p->kid(i).get();
    if (c->count >= kMinEntries) return;
    if (i > 0 && p->kid(i - 1)->count > kMinEntries) {
      make_unique(p->kid(i - 1));
      Node* left = p->kid(i - 1).get();
      const int left_kids = left->count + 1;
      put_entry(c, 0, std::exchange(p->at(i - 1), take_entry(left, left->count - 1)));
      set_head(p, i - 1);
      if (!c->leaf()) put_kid(c, 0, c->count, take_kid(left, left_kids - 1, left_kids));
      return;
    }
    if (i < p->count && p->kid(i + 1)->count > kMinEntries) {
      make_unique(p->kid(i + 1));
      Node* right = p->kid(i + 1).get();
      const int right_kids = right->count + 1;
      put_entry(c, c->count, std::exchange(p->at(i), take_entry(right, 0)));
      set_head(p, i);
      if (!c->leaf()) c->kid(c->count) = take_kid(right, 0, right_kids);
      return;
    }
    // Neither sibling can spare an entry: merge with one, with the entry between them.
    const int left_at = i < p->count ? i : i - 1;
    make_unique(p->kid(left_at));
    make_unique(p->kid(left_at + 1));
    Node* left = p->kid(left_at).get();
    Ref right_ref = take_kid(p, left_at + 1, p->count + 1);
    Node* right = right_ref.get();
    left->at(left->count) = take_entry(p, left_at);
    ++left->count;
    for (int j = 0; j < right->count; ++j) {
      left->at(left->count + j) = std::move(right->at(j));
      if (!left->leaf()) left->kid(left->count + j) = std::move(right->kid(j));
    }
    if (!left->leaf()) left->kid(left->count + right->count) = std::move(right->kid(right->count));
    left->count += right->count;
    sync_heads(left);
  }

  template <class Q>
  const_iterator seek(const Q& lookup, bool skip_equal) const {
    const auto& key = probe(lookup);
    const_iterator it(root_);
    const Node* n = root_.get();
    while (n) {
      prefetch_node(n);
      const int i = skip_equal ? upper_index(n, key) : lower_index(n, key);
      it.push(n, i);
      if (!skip_equal && i < n->count && cmp_(key, n->at(i).first) == 0) return it;
      n = n->leaf() ? nullptr : n->kid(i);
    }
    it.settle();
    return it;
  }

  Ref root_;
  std::size_t size_ = 0;
  [[no_unique_address]] Compare cmp_{};
};

}  // namespace vekdb::kv
