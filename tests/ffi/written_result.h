// Runs a method whose result the interface writes from what the method hands its sink
// (Written<T>), and reads the bytes back into the record, as an application reads them, so that a
// test can look at the result as a T.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "engine/engine.h"
#include "ffi/record_wire.h"
#include "ffi/wire.h"
#include "ffi/written.h"

namespace vekdb::ffi::testing {

// The T the bytes hold (which must be read whole), or the call's error. call(sink) runs the
// method with its result sink.
template <class T, class Call>
engine::FfiResult<T> read_written(Call call) {
  WriterFor<T> writer;
  engine::FfiResult<void> done = call(static_cast<engine::ResultSink<T>&>(writer));
  if (!done) return std::unexpected(std::move(done.error()));
  const DalmBuffer bytes = std::move(writer).finish().into_buffer();
  WireReader reader({bytes.data, bytes.len});
  T result = Wire<T>::read(reader);
  EXPECT_TRUE(reader.ok() && reader.remaining() == 0);
  buffer_release(bytes);
  return result;
}

}  // namespace vekdb::ffi::testing
