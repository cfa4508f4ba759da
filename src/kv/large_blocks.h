// Large blocks: the memory of a batch's big working arrays (the held-back index writes of a bulk
// load take tens of MiB), mapped by themselves rather than taken from the heap.
//
// The heap maps a block by itself only above a threshold that it raises, up to 32 MiB, each time
// such a block is freed; below it, a block comes from the heap's own memory, and freed it stays
// there, resident, wherever a live block above it keeps the heap from shrinking. A bulk load
// would then leave its working arrays resident after it. Mapped here, they go back to the system
// when freed, whatever the heap did before.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace vekdb::kv {

// A block of at least `bytes` bytes (not zero), aligned for any type; throws std::bad_alloc.
// Small ones, and all of them under AddressSanitizer, come from operator new.
void* large_block_allocate(std::size_t bytes);
// Frees a block from large_block_allocate, given the same size.
void large_block_free(void* block, std::size_t bytes) noexcept;

// A growing array of plain values in a large block. Growth takes a new block and copies.
template <class T>
class LargeArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  LargeArray() = default;
  LargeArray(LargeArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  LargeArray& operator=(LargeArray&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  ~LargeArray() { release(); }

  void reserve(std::size_t n) {
    if (n > capacity_) regrow(n);
  }
  void push_back(const T& v) {
    if (size_ == capacity_) regrow(grown_for(1));
    data_[size_++] = v;
  }
  void append(const T* from, std::size_t n) {
    if (n > capacity_ - size_) regrow(grown_for(n));
    if (n != 0) std::memcpy(data_ + size_, from, n * sizeof(T));
    size_ += n;
  }
  // Frees the block; the array is empty and holds no room.
  void release() noexcept {
    if (data_ != nullptr) large_block_free(data_, capacity_ * sizeof(T));
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  std::size_t grown_for(std::size_t more) const {
    constexpr std::size_t kFirst = 64;
    return std::max(size_ + more, std::max(capacity_ * 2, kFirst));
  }
  void regrow(std::size_t capacity) {
    T* grown = static_cast<T*>(large_block_allocate(capacity * sizeof(T)));
    if (size_ != 0) std::memcpy(grown, data_, size_ * sizeof(T));
    if (data_ != nullptr) large_block_free(data_, capacity_ * sizeof(T));
    data_ = grown;
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vekdb::kv
