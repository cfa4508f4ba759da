/*
 * Implements FaultFileSystem in memory: one State, shared by the file system and every handle,
 * holds the path map, armed faults, counters, crash flag and epoch, all under one mutex. Each path
 * maps to a shared Node carrying written and durable contents; open wraps a new Description (one
 * open of a node) in a MemFile, and duplicates share that Description and with it the lock. Every
 * handle call first checks whether the system crashed or its epoch predates the last restart, then
 * ticks the fault list, which may fail the call or mark a crash. restart rolls data back to
 * durable and bumps the epoch so older handles stay dead.
 */
#include "os/fault_file_system.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace vekdb::os {

namespace {

// Held by shared_ptr so that a handle keeps reaching the node after a rename over it or a remove
// takes away its path.
struct Node {
  std::string data;
  std::string durable;
  const void* lock_owner = nullptr;  // the open description holding the lock
  std::uint64_t number = 0;          // the file number of its identity
  os::FileAccess access{0644, 0, 0};
};

// countdown drops by one at each operation of kind op and the fault fires when it reaches zero;
// keep_bytes matters only for writes.
struct Fault {
  FaultFileSystem::Op op;
  std::uint64_t countdown;
  FaultFileSystem::Action action;
  std::size_t keep_bytes;
};

CoreError crash_error() {
  return CoreError::backend("simulated crash");
}

}  // namespace

// Owned jointly by the file system and every Description, so handles never outlive the state they
// lock.
struct FaultFileSystem::State {
  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<Node>> files;
  // Bumped by each restart; a Description opened under an older epoch fails every call from then
  // on.
  std::uint64_t epoch = 0;
  bool crashed = false;
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::uint64_t syncs = 0;
  std::vector<Fault> faults;
  std::uint64_t next_number = 1;
  std::function<void()> lock_hook;
  // Set while the lock hook runs, so that locks the hook takes itself do not run it again.
  bool lock_hook_running = false;

  // A file node with a number of its own. Caller holds mu.
  std::shared_ptr<Node> new_node() {
    auto node = std::make_shared<Node>();
    node->number = next_number++;
    return node;
  }
  // Whether some path still names `node`. Caller holds mu.
  bool named(const std::shared_ptr<Node>& node) const {
    // A linear scan of every path; after remove or a rename over it, no entry holds the node and
    // this is false.
    return std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.second == node; });
  }

  // Counts one operation (length changes go uncounted) and returns the fault it triggers, if any.
  // Caller holds mu.
  std::optional<Fault> tick(Op op) {
    if (op == Op::kRead) ++reads;
    if (op == Op::kWrite) ++writes;
    if (op == Op::kSync) ++syncs;
    std::optional<Fault> fired;
    // Every armed fault of this kind counts down, and all that reach zero are erased, but only the
    // first in arming order is returned. Two write faults armed with nth 1 both go at the next
    // write, and the action of the one armed first decides the outcome.
    for (auto it = faults.begin(); it != faults.end();) {
      if (it->op == op && --it->countdown == 0) {
        if (!fired) fired = *it;
        it = faults.erase(it);
      } else {
        ++it;
      }
    }
    // From here every handle call and every open fails with crash_error until restart clears the
    // flag.
    if (fired && fired->action == Action::kCrash) crashed = true;
    return fired;
  }
};

namespace {

using State = FaultFileSystem::State;

// One open of a file; duplicates share it, and with it the lock.
struct Description {
  std::shared_ptr<State> st;
  std::shared_ptr<Node> node;
  std::uint64_t epoch;

  // Duplicates share one Description, so the lock is released only when the last handle on this
  // open goes.
  ~Description() {
    std::lock_guard lock(st->mu);
    if (node->lock_owner == this) node->lock_owner = nullptr;
  }
};

class MemFile final : public File {
 public:
  explicit MemFile(std::shared_ptr<Description> d) : d_(std::move(d)) {}

  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) override {
    std::lock_guard lock(d_->st->mu);
    // The dead check comes before tick, so calls made after a crash neither count nor use up armed
    // faults.
    if (auto e = dead()) return value::fail(*e);
    if (d_->st->tick(FaultFileSystem::Op::kRead)) {
      return value::fail(CoreError::backend("injected read failure"));
    }
    const std::string& data = d_->node->data;
    // Reading at or past the end gives zero bytes; read_exact_at turns a short count into its
    // end-of-file error.
    if (offset >= data.size()) return std::size_t{0};
    std::size_t n = std::min<std::uint64_t>(buf.size(), data.size() - offset);
    std::memcpy(buf.data(), data.data() + offset, n);
    return n;
  }

  Result<void> write_at(std::uint64_t offset, std::string_view bytes) override {
    std::lock_guard lock(d_->st->mu);
    if (auto e = dead()) return value::fail(*e);
    auto fault = d_->st->tick(FaultFileSystem::Op::kWrite);
    // A torn write: with keep_bytes 4, a 10-byte write stores its first 4 bytes at offset and then
    // fails; keep_bytes 0 stores nothing but still zero-extends the file to offset.
    if (fault) bytes = bytes.substr(0, std::min(bytes.size(), fault->keep_bytes));
    std::string& data = d_->node->data;
    // A write past the end pads the gap with zeros, as a hole in a real file reads back.
    if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size(), '\0');
    data.replace(offset, bytes.size(), bytes);
    if (fault) return value::fail(CoreError::backend("injected write failure"));
    return {};
  }

  Result<std::uint64_t> length() override {
    std::lock_guard lock(d_->st->mu);
    if (auto e = dead()) return value::fail(*e);
    return d_->node->data.size();
  }

  Result<void> set_length(std::uint64_t length) override {
    std::lock_guard lock(d_->st->mu);
    if (auto e = dead()) return value::fail(*e);
    // The fault is checked before the resize, so a failed length change leaves the length as it
    // was.
    if (d_->st->tick(FaultFileSystem::Op::kSetLength)) {
      return value::fail(CoreError::backend("injected set_length failure"));
    }
    d_->node->data.resize(length, '\0');
    return {};
  }

  Result<void> sync() override {
    std::lock_guard lock(d_->st->mu);
    if (auto e = dead()) return value::fail(*e);
    if (d_->st->tick(FaultFileSystem::Op::kSync)) {
      return value::fail(CoreError::backend("injected sync failure"));
    }
    // Durability is all or nothing per file: the whole written content, length included, becomes
    // the durable copy.
    d_->node->durable = d_->node->data;
    return {};
  }

  Result<bool> try_lock_exclusive() override {
    // Run before taking the mutex because the hook may call back into this file system, and
    // std::mutex is not recursive.
    run_lock_hook();
    std::lock_guard lock(d_->st->mu);
    if (auto e = dead()) return value::fail(*e);
    // The same Description locking again succeeds; any other open of the node fails, even within
    // one process.
    if (d_->node->lock_owner != nullptr && d_->node->lock_owner != d_.get()) return false;
    d_->node->lock_owner = d_.get();
    return true;
  }

  Result<std::unique_ptr<File>> duplicate() override {
    std::lock_guard lock(d_->st->mu);
    if (auto e = dead()) return value::fail(*e);
    return std::make_unique<MemFile>(d_);
  }

  Result<std::optional<FileIdentity>> identity() override {
    std::lock_guard lock(d_->st->mu);
    if (auto e = dead()) return value::fail(*e);
    // Absent once no path names the node; device is always 0 and the number comes from new_node.
    if (!d_->st->named(d_->node)) return std::optional<FileIdentity>();
    return std::optional<FileIdentity>(FileIdentity{0, d_->node->number});
  }

  Result<FileAccess> access() override {
    std::lock_guard lock(d_->st->mu);
    if (auto e = dead()) return value::fail(*e);
    return d_->node->access;
  }

  Result<void> set_mode(std::uint32_t mode) override {
    std::lock_guard lock(d_->st->mu);
    if (auto e = dead()) return value::fail(*e);
    d_->node->access.mode = mode;
    return {};
  }

  Result<bool> set_owner(std::uint32_t owner, std::uint32_t group) override {
    std::lock_guard lock(d_->st->mu);
    if (auto e = dead()) return value::fail(*e);
    d_->node->access.owner = owner;
    d_->node->access.group = group;
    return true;
  }

 private:
  // The hook of FaultFileSystem::on_lock, outside the mutex (it may use the file system), and not
  // for the locks it takes itself.
  void run_lock_hook() {
    std::function<void()> hook;
    {
      std::lock_guard lock(d_->st->mu);
      // The hook is copied out under the mutex, so on_lock may replace it while this call is still
      // running the old one.
      if (!d_->st->lock_hook || d_->st->lock_hook_running) return;
      hook = d_->st->lock_hook;
      d_->st->lock_hook_running = true;
    }
    hook();
    std::lock_guard lock(d_->st->mu);
    d_->st->lock_hook_running = false;
  }

  std::optional<CoreError> dead() const {
    if (d_->st->crashed || d_->epoch != d_->st->epoch) return crash_error();
    return std::nullopt;
  }

  std::shared_ptr<Description> d_;
};

}  // namespace

FaultFileSystem::FaultFileSystem() : state_(std::make_shared<State>()) {}
FaultFileSystem::~FaultFileSystem() = default;

void FaultFileSystem::inject(Op op, std::uint64_t nth, Action action, std::size_t keep_bytes) {
  std::lock_guard lock(state_->mu);
  // An nth of 0 is taken as 1, the next operation.
  state_->faults.push_back(Fault{op, std::max<std::uint64_t>(nth, 1), action, keep_bytes});
}

void FaultFileSystem::on_lock(std::function<void()> hook) {
  std::lock_guard lock(state_->mu);
  state_->lock_hook = std::move(hook);
}

void FaultFileSystem::clear_faults() {
  std::lock_guard lock(state_->mu);
  state_->faults.clear();
}

void FaultFileSystem::crash() {
  std::lock_guard lock(state_->mu);
  state_->crashed = true;
}

void FaultFileSystem::restart(Unsynced unsynced) {
  std::lock_guard lock(state_->mu);
  for (auto& [path, node] : state_->files) {
    // With kKept every unsynced byte becomes durable first, so the rollback on the next line
    // changes nothing.
    if (unsynced == Unsynced::kKept) node->durable = node->data;
    node->data = node->durable;
    // Locks go with the crashed process; old Descriptions still compare against this pointer in
    // their destructors, harmlessly.
    node->lock_owner = nullptr;
  }
  state_->faults.clear();
  state_->crashed = false;
  ++state_->epoch;
}

bool FaultFileSystem::crashed() const {
  std::lock_guard lock(state_->mu);
  return state_->crashed;
}

std::optional<std::string> FaultFileSystem::contents(const std::string& path) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->files.find(path);
  if (it == state_->files.end()) return std::nullopt;
  return it->second->data;
}

std::optional<std::string> FaultFileSystem::durable_contents(const std::string& path) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->files.find(path);
  if (it == state_->files.end()) return std::nullopt;
  return it->second->durable;
}

void FaultFileSystem::set_contents(const std::string& path, std::string bytes) {
  std::lock_guard lock(state_->mu);
  auto& node = state_->files[path];
  // A path set this way gets a node with a fresh number and default access, like one opened for
  // the first time.
  if (!node) node = state_->new_node();
  node->data = bytes;
  node->durable = std::move(bytes);
}

std::uint64_t FaultFileSystem::reads() const {
  std::lock_guard lock(state_->mu);
  return state_->reads;
}

std::uint64_t FaultFileSystem::writes() const {
  std::lock_guard lock(state_->mu);
  return state_->writes;
}

std::uint64_t FaultFileSystem::syncs() const {
  std::lock_guard lock(state_->mu);
  return state_->syncs;
}

Result<std::unique_ptr<File>> FaultFileSystem::open(const std::string& path, OpenMode mode) {
  std::lock_guard lock(state_->mu);
  // Opens do not tick, so no fault can be armed against them.
  if (state_->crashed) return value::fail(crash_error());
  auto& node = state_->files[path];
  if (!node) {
    node = state_->new_node();
    // Private mode applies only to a node this open creates; an existing file keeps its access.
    if (mode == OpenMode::kCreatePrivate) node->access.mode = 0600;
  }
  // Truncation clears only the written contents; a crash before the next sync brings back the old
  // durable bytes.
  if (mode == OpenMode::kCreateTruncate) node->data.clear();
  auto d = std::shared_ptr<Description>(new Description{state_, node, state_->epoch});
  return std::make_unique<MemFile>(std::move(d));
}

Result<void> FaultFileSystem::create_directories(const std::string&) {
  std::lock_guard lock(state_->mu);
  if (state_->crashed) return value::fail(crash_error());
  return {};
}

Result<void> FaultFileSystem::sync_parent_directory(const std::string&) {
  std::lock_guard lock(state_->mu);
  if (state_->crashed) return value::fail(crash_error());
  // A directory sync counts as a sync and can take a sync fault, though there is nothing for it to
  // make durable.
  if (state_->tick(Op::kSync)) return value::fail(CoreError::backend("injected sync failure"));
  return {};
}

Result<void> FaultFileSystem::rename(const std::string& from, const std::string& to) {
  std::lock_guard lock(state_->mu);
  if (state_->crashed) return value::fail(crash_error());
  auto it = state_->files.find(from);
  if (it == state_->files.end()) {
    return value::fail(CoreError::backend("No such file or directory (os error 2)"));
  }
  auto node = it->second;
  state_->files.erase(it);
  // A node that `to` named loses its name here, but handles opened on it keep reaching it.
  state_->files[to] = std::move(node);
  return {};
}

Result<void> FaultFileSystem::rename_no_replace(const std::string& from, const std::string& to) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->files.contains(to)) {
      return value::fail(CoreError::backend("File exists (os error 17)"));
    }
  }
  return rename(from, to);
}

Result<void> FaultFileSystem::remove(const std::string& path) {
  std::lock_guard lock(state_->mu);
  if (state_->crashed) return value::fail(crash_error());
  // Only the name goes; open handles still reach the node, whose identity then reads as absent.
  if (state_->files.erase(path) == 0) {
    return value::fail(CoreError::backend("No such file or directory (os error 2)"));
  }
  return {};
}

Result<bool> FaultFileSystem::exists(const std::string& path) {
  std::lock_guard lock(state_->mu);
  if (state_->crashed) return value::fail(crash_error());
  return state_->files.contains(path);
}

Result<std::optional<FileIdentity>> FaultFileSystem::identity(const std::string& path) {
  std::lock_guard lock(state_->mu);
  if (state_->crashed) return value::fail(crash_error());
  auto it = state_->files.find(path);
  if (it == state_->files.end()) return std::optional<FileIdentity>();
  return std::optional<FileIdentity>(FileIdentity{0, it->second->number});
}

Result<std::string> FaultFileSystem::resolve_links(const std::string& path) {
  // Every path names its own file, so resolution returns it unchanged.
  return path;  // this file system has no links
}

std::optional<FileAccess> FaultFileSystem::access_of(const std::string& path) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->files.find(path);
  if (it == state_->files.end()) return std::nullopt;
  return it->second->access;
}

}  // namespace vekdb::os
