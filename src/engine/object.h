// Object: the reference-counted base of the two objects of the interface (VekDbEngine and
// VekDbTransaction), and Ref<T>, an owning reference to one of them inside the library.
//
// A handle handed to the caller is the object's address as an opaque pointer and stands for one
// counted reference. The count is a signed 64-bit atomic changed with sequentially consistent
// operations; it starts at 1 (the creator's reference). Taking a reference when the count is
// already at its largest value ends the process. Releasing the last reference destroys the object
// on the releasing thread: first last_release() runs, then the object is deleted; if last_release()
// throws, the object is still deleted and the exception then propagates (the exported free and the
// end of a method call turn it into call status 2).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace vekdb::engine {

class Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  void retain() noexcept;
  // Drops one reference; see the header comment for the last one.
  static void release(Object* object);

  // The number of references held, for diagnostics and tests.
  std::int64_t reference_count() const noexcept { return refs_.load(); }

  static void* to_handle(Object* object) noexcept { return object; }
  static Object* from_handle(void* handle) noexcept { return static_cast<Object*>(handle); }

 protected:
  Object() = default;
  virtual ~Object() = default;
  // Teardown that can fail, run once when the last reference goes.
  virtual void last_release() {}

 private:
  std::atomic<std::int64_t> refs_{1};
};

// An owning reference. Its destructor releases the reference it holds; a failure of the
// object's teardown there ends the process, so code that must report such a failure releases
// explicitly with Object::release.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over one reference that the caller already holds.
  static Ref adopt(T* object) {
    Ref r;
    r.ptr_ = object;
    return r;
  }
  Ref(const Ref& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->retain();
  }
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~Ref() {
    if (ptr_ != nullptr) Object::release(ptr_);
  }

  T* get() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Gives the reference up to the caller, as a handle.
  void* into_handle() && { return Object::to_handle(std::exchange(ptr_, nullptr)); }

 private:
  T* ptr_ = nullptr;
};

template <class T, class... Args>
Ref<T> make_ref(Args&&... args) {
  return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace vekdb::engine
