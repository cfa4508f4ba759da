// Helpers shared by the side-by-side benchmark programs: timing, medians and percentiles, a key
// scrambler, a fatal exit, the run's data folder, the latency of one small durable append on the
// disk under test, and the cache setting of the SQLite peers.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vekdb::bench {

using Clock = std::chrono::steady_clock;

// The page cache every SQLite peer is given: the same 64 MiB this engine's block cache holds
// (negative: KiB), so that a comparison measures the engines rather than their default caches.
inline constexpr const char* kSqliteCachePragma = "PRAGMA cache_size=-65536";

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median of `v` (the mean of the middle two for an even count); 0 for none.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
// The value at fraction `p` of `v` in ascending order (the p-th percentile); 0 for none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
  return v[at];
}

inline std::uint64_t mix(std::uint64_t i) {  // splitmix64's finalizer: a bijection
  i ^= i >> 30;
  i *= 0xBF58476D1CE4E5B9ull;
  i ^= i >> 27;
  i *= 0x94D049BB133111EBull;
  i ^= i >> 31;
  return i;
}

// One 128-byte append plus fsync at a time, in a fresh file under `dir` kept open until the probe
// goes: a caller can take the probe in short runs between its own commits, so that both see the
// disk's latency of the same moments (it drifts over seconds).
class FsyncProbe {
 public:
  explicit FsyncProbe(const std::string& dir) : path_(dir + "/fsync-probe") {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) die("cannot open " + path_);
  }
  ~FsyncProbe() {
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  FsyncProbe(const FsyncProbe&) = delete;
  FsyncProbe& operator=(const FsyncProbe&) = delete;

  // Seconds taken by `n` appends, each synced.
  double run(int n) {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (::write(fd_, block_.data(), block_.size()) != static_cast<ssize_t>(block_.size())) {
        die("write");
      }
      if (::fsync(fd_) != 0) die("fsync");
    }
    return seconds_since(start);
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::string block_ = std::string(128, 'x');
};

// Microseconds of one 128-byte append plus fsync on the disk under `dir`, over `rounds` rounds.
inline double fsync_latency_us(const std::string& dir, int rounds) {
  FsyncProbe probe(dir);
  return probe.run(rounds) * 1e6 / rounds;
}

// The folder given on the command line (created if need be), or a fresh one under the system temp
// folder named after `prefix`; `temporary` says whether the run should remove it at the end.
inline std::string data_folder(int argc, char** argv, const char* prefix, bool& temporary) {
  temporary = argc <= 1;
  if (!temporary) {
    std::filesystem::create_directories(argv[1]);
    return argv[1];
  }
  std::string tmpl =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) die("mkdtemp failed");
  return tmpl;
}

}  // namespace vekdb::bench
