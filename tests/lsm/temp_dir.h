// A new, empty temporary folder for a test, made through std::filesystem alone, so on any platform.
#pragma once

#include <atomic>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vekdb::lsm::testing {

// Makes a new, empty directory in the system's temporary folder and returns its path.
inline std::string make_temp_dir(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
    const std::filesystem::path dir =
        base / (std::string(prefix) + "-" + std::to_string(entropy()) + "-" +
                std::to_string(counter.fetch_add(1)));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) return dir.string();
    if (attempt == 100) throw std::runtime_error("no temporary folder: " + ec.message());
  }
}

}  // namespace vekdb::lsm::testing
