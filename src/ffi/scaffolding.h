// The scaffolding that every constructor and method export runs around its body:
//
//   1. take over the handle's reference (methods) and every argument buffer;
//   2. lift the arguments in declaration order; at the first that fails, release what was lifted,
//      the remaining buffers and the handle's reference, and answer status 2 with
//      "Failed to convert arg '{}':\n{}" (the argument's name, the failure text);
//   3. call the body (one whose result is written from what it hands a sink gets that result's
//      writer as its last argument: written.h);
//   4. lower its value and return it, leaving the status unwritten;
//   5. or, for an FfiVekError, answer status 1 with the error's bytes;
//   6. or, for an internal failure (an exception) anywhere in steps 2 to 5 or in the release of the
//      handle's reference, answer status 2 with its text ("Unknown panic!" when it has none);
//   7. release the handle's reference if that has not happened yet, and return; a failed call
//      returns the zero value of its C result (0, false, a null handle, an all-zero buffer).
//
// No exception leaves call(): one raised while another is being handled ends the process.
//
// A top-level string argument is its buffer's bytes with no length prefix; unlike nested strings
// the interface did not check its UTF-8, so a caller could slip invalid text into the core. It is
// checked here and refused with the nested strings' texts.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "ffi/dalm_buffer.h"
#include "ffi/method_meta.h"
#include "ffi/prop_map_list.h"
#include "ffi/wire.h"
#include "ffi/written.h"
#include "value/text_format.h"
#include "value/utf8.h"

namespace vekdb::ffi::scaffold {

inline constexpr std::string_view kLiftFailed = "Failed to convert arg '{}':\n{}";
inline constexpr std::string_view kUnknownPanic = "Unknown panic!";
inline constexpr std::string_view kNullHandle = "null {} handle";

template <class T>
using Lifted = std::expected<T, std::string>;

// One argument in its C form, owned by the call until it is lifted.
template <class T>
class ArgSlot {
 public:
  explicit ArgSlot(DalmBuffer buffer) : buffer_(buffer) {}
  Lifted<T> lift() {
    WireReader r(buffer_.checked_bytes());
    T value = Wire<T>::read(r);
    if (!r.ok()) return std::unexpected(r.error());
    if (r.remaining() != 0) return std::unexpected(value::fmt(lift_text::kJunkLeft, r.remaining()));
    buffer_.release();
    return value;
  }

 private:
  ArgBuffer buffer_;
};

template <>
class ArgSlot<std::string> {
 public:
  explicit ArgSlot(DalmBuffer buffer) : buffer_(buffer) {}
  Lifted<std::string> lift() {
    std::span<const std::uint8_t> bytes = buffer_.checked_bytes();
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    buffer_.release();
    if (auto bad = value::validate_utf8(text)) return std::unexpected(bad->message());
    return text;
  }

 private:
  ArgBuffer buffer_;
};

// A text read in place keeps its buffer until the slot goes, after the body.
template <>
class ArgSlot<engine::TextArg> {
 public:
  explicit ArgSlot(DalmBuffer buffer) : buffer_(buffer) {}
  Lifted<engine::TextArg> lift() {
    std::span<const std::uint8_t> bytes = buffer_.checked_bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto bad = value::validate_utf8(text)) return std::unexpected(bad->message());
    return engine::TextArg{text};
  }

 private:
  ArgBuffer buffer_;
};

// A list of maps stays in its buffer, which the lifted rows take over.
template <>
class ArgSlot<engine::PropMapRows> {
 public:
  explicit ArgSlot(DalmBuffer buffer) : buffer_(buffer) {}
  Lifted<engine::PropMapRows> lift() { return lift_prop_map_rows(buffer_); }

 private:
  ArgBuffer buffer_;
};

// A single map, value or query is checked and read straight into core form.
template <class T>
requires(std::is_same_v<T, engine::LiftedPropMap> || std::is_same_v<T, engine::LiftedPropValue> ||
         std::is_same_v<T, engine::LiftedQuery>) class ArgSlot<T> {
 public:
  explicit ArgSlot(DalmBuffer buffer) : buffer_(buffer) {}
  Lifted<T> lift() {
    auto lifted = Lift<T>::from(buffer_.checked_bytes());
    buffer_.release();
    return lifted;
  }

 private:
  ArgBuffer buffer_;
};

template <>
class ArgSlot<bool> {
 public:
  explicit ArgSlot(std::int8_t v) : v_(v) {}
  Lifted<bool> lift() {
    if (v_ != 0 && v_ != 1) return std::unexpected(std::string(lift_text::kBadBool));
    return v_ == 1;
  }

 private:
  std::int8_t v_;
};

template <class T>
requires(WireInteger<T> || std::is_same_v<T, float> || std::is_same_v<T, double>) class ArgSlot<T> {
 public:
  explicit ArgSlot(T v) : v_(v) {}
  Lifted<T> lift() { return v_; }

 private:
  T v_;
};

struct LiftFailure {
  std::string text;
};

// The T of a result the interface writes from what the body hands its sink (Written<T>).
template <class R>
struct WrittenResult {};
template <class T>
struct WrittenResult<Fallible<Written<T>>> {
  using Type = T;
};

// Step 3. A body whose result is written takes the writer of that result as its last argument
// and returns FfiResult<void>; the bytes are finished after it has returned, its own memory gone.
template <class R, class Body>
BodyResult<R> run_body(Body&& body) {
  if constexpr (requires { typename WrittenResult<R>::Type; }) {
    WriterFor<typename WrittenResult<R>::Type> writer;
    engine::FfiResult<void> done = body(writer);
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(writer).finish();
  } else {
    return body();
  }
}

// Steps 1 to 3: the arguments are released when this returns, whatever happens.
template <class Meta, class... Args, class Invoke>
std::variant<LiftFailure, BodyResult<typename Meta::Result>> lift_and_run(engine::Object* self,
                                                                          Invoke& invoke,
                                                                          CArg<Args>... cargs) {
  using Outcome = std::variant<LiftFailure, BodyResult<typename Meta::Result>>;
  std::tuple<ArgSlot<Args>...> slots{ArgSlot<Args>(cargs)...};
  // Each value stays where it was lifted until the body takes it.
  std::tuple<std::optional<Lifted<Args>>...> lifted;
  std::string failure;
  const bool all_lifted = [&]<std::size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] auto lift_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
      auto& value = std::get<K>(lifted).emplace(MadeBy{[&] { return std::get<K>(slots).lift(); }});
      if (!value) {
        failure = value::fmt(kLiftFailed, Meta::arg_names[K], value.error());
        return false;
      }
      return true;
    };
    return (lift_one(std::integral_constant<std::size_t, I>{}) && ...);
  }
  (std::index_sequence_for<Args...>{});
  if (!all_lifted) return Outcome(std::in_place_index<0>, LiftFailure{std::move(failure)});
  if constexpr (!Meta::is_constructor) {
    // Handles are not checked in general (a released one cannot be told apart), but a null one
    // costs nothing to refuse before the body would use it.
    if (self == nullptr) {
      throw engine::InternalFailure(
          value::fmt(kNullHandle, ObjectInfo<typename Meta::Object>::name));
    }
  }

  return std::apply(
      [&](auto&... values) {
        if constexpr (Meta::is_constructor) {
          return Outcome(std::in_place_index<1>, invoke(std::move(**values)...));
        } else {
          auto& object = static_cast<typename Meta::Object&>(*self);
          return Outcome(std::in_place_index<1>,
                         run_body<typename Meta::Result>([&](auto&... sink) {
                           return invoke(object, std::move(**values)..., sink...);
                         }));
        }
      },
      lifted);
}

// A lowered result or error buffer that is released again if the call fails after all.
template <class C>
class Pending {
 public:
  void hold(C value) { value_ = value; }
  C commit() { return std::exchange(value_, C{}); }
  void discard() noexcept {
    if constexpr (std::is_same_v<C, DalmBuffer>) {
      buffer_release(value_);
    } else if constexpr (std::is_same_v<C, void*>) {
      if (value_ != nullptr) engine::Object::release(engine::Object::from_handle(value_));
    }
    value_ = C{};
  }

 private:
  C value_{};
};
template <>
class Pending<void> {
 public:
  void commit() {}
  void discard() noexcept {}
};

template <class T>
typename ResultType<T>::CType lower_value(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, bool>) {
    return value ? 1 : 0;
  } else if constexpr (WireInteger<V>) {
    return value;
  } else if constexpr (requires { std::move(value).into_handle(); }) {
    return std::move(value).into_handle();
  } else if constexpr (requires { std::move(value).into_buffer(); }) {
    return std::move(value).into_buffer();
  } else {
    WireWriter w;
    Wire<V>::write(w, value);
    return w.finish();
  }
}

inline DalmBuffer lower_error(const engine::FfiVekError& error) {
  WireWriter w;
  Wire<engine::FfiVekError>::write(w, error);
  return w.finish();
}

// Holds the call's reference to its object until it is released, in the guard or at the end.
class HeldReference {
 public:
  explicit HeldReference(engine::Object* self) : self_(self) {}
  HeldReference(const HeldReference&) = delete;
  HeldReference& operator=(const HeldReference&) = delete;
  ~HeldReference() { release(); }
  void release() {
    if (self_ != nullptr) engine::Object::release(std::exchange(self_, nullptr));
  }

 private:
  engine::Object* self_;
};

template <class Meta, class... Args, class Invoke>
CReturn<typename Meta::Result> call(void* handle, DalmCallStatus* status, Invoke invoke,
                                    CArg<Args>... cargs) noexcept {
  using R = typename Meta::Result;
  using Ret = CReturn<R>;
  using Value = typename ValueOfResult<R>::Type;
  constexpr bool kFallible = !std::is_same_v<R, Value>;

  engine::Object* self = Meta::is_constructor ? nullptr : engine::Object::from_handle(handle);
  HeldReference held(self);
  Pending<Ret> result;
  Pending<DalmBuffer> error;
  try {
    auto outcome = lift_and_run<Meta, Args...>(self, invoke, cargs...);
    if (auto* failed = std::get_if<0>(&outcome)) {
      held.release();
      set_failure_status(status, failed->text);
      return Ret();
    }
    auto& body_result = std::get<1>(outcome);
    if constexpr (kFallible) {
      if (!body_result) {
        error.hold(lower_error(body_result.error()));
        held.release();
        set_status(status, kStatusError, error.commit());
        return Ret();
      }
      if constexpr (!std::is_void_v<Value>) result.hold(lower_value(std::move(*body_result)));
    } else {
      result.hold(lower_value(std::move(body_result)));
    }
    held.release();
    return result.commit();
  } catch (const std::exception& e) {
    result.discard();
    error.discard();
    set_failure_status(status, e.what());
  } catch (...) {
    result.discard();
    error.discard();
    set_failure_status(status, kUnknownPanic);
  }
  return Ret();
}

}  // namespace vekdb::ffi::scaffold
