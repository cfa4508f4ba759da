// Reads a result whose interface bytes the method body wrote itself (Written<T>) back into its
// record, as an application reads those bytes, so that a test can look at it as a T.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "engine/engine.h"
#include "ffi/record_wire.h"
#include "ffi/wire.h"
#include "ffi/written.h"

namespace vekdb::ffi::testing {

// The T the bytes hold (which must be read whole), or the call's error.
template <class T>
FfiResult<T> read_written(FfiResult<Written<T>> written) {
  if (!written) return std::unexpected(std::move(written.error()));
  const DalmBuffer bytes = std::move(*written).into_buffer();
  WireReader reader({bytes.data, bytes.len});
  T result = Wire<T>::read(reader);
  EXPECT_TRUE(reader.ok() && reader.remaining() == 0);
  buffer_release(bytes);
  return result;
}

}  // namespace vekdb::ffi::testing
