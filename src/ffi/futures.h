// The asynchronous-call functions that the binding runtime on the caller's side expects in every
// library it loads: for each result kind a poll, a cancel, a complete and a free function. No
// method of this interface is asynchronous, so no future handle is ever handed out; the functions
// exist for the runtime, and answer any handle as one that does not exist.
#pragma once

// X(suffix, C result type), in the order the runtime lists the result kinds.
#define VEKDB_FFI_FUTURE_KINDS(X) \
  X(u8, uint8_t)                  \
  X(i8, int8_t)                   \
  X(u16, uint16_t)                \
  X(i16, int16_t)                 \
  X(u32, uint32_t)                \
  X(i32, int32_t)                 \
  X(u64, uint64_t)                \
  X(i64, int64_t)                 \
  X(f32, float)                   \
  X(f64, double)                  \
  X(dalm_buffer, DalmBuffer)      \
  X(void, void)
