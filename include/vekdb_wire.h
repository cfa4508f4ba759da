/* vekdb_wire: a small header-only C helper for the interface byte format of vekdb.h.
 *
 * Every argument that is not a scalar or a top-level string travels as a DalmBuffer holding its
 * big-endian encoding: integers at their full width, a string as an i32 byte length and its UTF-8
 * bytes, an optional as a tag byte (0 absent, 1 present) and the value, a sequence or map as an
 * i32 count and the elements (a map's entries as key then value), an enum as its i32 variant
 * index counted from 1 and its fields, a record as its fields in order. Results come back in the
 * same encoding.
 *
 * VekWriter builds an argument in memory owned by this helper; vek_writer_finish copies it into a
 * library buffer, which the call it is passed to takes over. VekReader walks a result buffer; it
 * never reads past the end: a short or malformed result sets `failed` and later reads give 0.
 * Neither allocates anything the caller must free except through these functions. */
#ifndef VEKDB_WIRE_H
#define VEKDB_WIRE_H

#include <float.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vekdb.h"

/* FfiPropValue variant indexes. */
enum {
  VEK_NULL = 1,
  VEK_STR = 2,
  VEK_INT = 3,
  VEK_FLOAT = 4,
  VEK_BOOL = 5,
  VEK_BYTES = 6,
  VEK_TIMESTAMP = 7,
  VEK_UUID = 8,
  VEK_LIST = 9,
  VEK_MAP = 10
};

/* FfiColumnKind variant indexes. */
enum {
  VEK_COLUMN_BOOL = 1,
  VEK_COLUMN_INT = 2,
  VEK_COLUMN_FLOAT = 3,
  VEK_COLUMN_STR = 4,
  VEK_COLUMN_BYTES = 5,
  VEK_COLUMN_TIMESTAMP = 6,
  VEK_COLUMN_UUID = 7,
  VEK_COLUMN_LIST = 8,
  VEK_COLUMN_MAP = 9
};

/* FfiExprOp variant indexes. */
enum {
  VEK_OP_EQ = 1,
  VEK_OP_NE = 2,
  VEK_OP_LT = 3,
  VEK_OP_LE = 4,
  VEK_OP_GT = 5,
  VEK_OP_GE = 6,
  VEK_OP_IN = 7,
  VEK_OP_IS_NULL = 8,
  VEK_OP_IS_NOT_NULL = 9,
  VEK_OP_STARTS_WITH = 10,
  VEK_OP_AND = 11,
  VEK_OP_OR = 12,
  VEK_OP_NOT = 13,
  VEK_OP_CONTAINS = 14,
  VEK_OP_LIKE = 15,
  VEK_OP_ILIKE = 16
};

/* FfiAggFunc variant indexes. */
enum {
  VEK_AGG_COUNT = 1,
  VEK_AGG_COUNT_COLUMN = 2,
  VEK_AGG_SUM = 3,
  VEK_AGG_MIN = 4,
  VEK_AGG_MAX = 5,
  VEK_AGG_AVG = 6
};

/* FfiDirection variant indexes. */
enum { VEK_DIRECTION_OUT = 1, VEK_DIRECTION_IN = 2, VEK_DIRECTION_BOTH = 3 };

/* FfiVectorMetric variant indexes. */
enum { VEK_METRIC_COSINE = 1, VEK_METRIC_DOT = 2, VEK_METRIC_EUCLIDEAN = 3 };

/* FfiNodeRef variant indexes: a stored node (Existing, a u64 id follows) or a node of the same
 * sync batch (New, a u32 position in the batch's nodes follows). */
enum { VEK_NODE_EXISTING = 1, VEK_NODE_NEW = 2 };

/* ---- Writing arguments ---- */

typedef struct VekWriter {
  uint8_t* data;
  size_t len;
  size_t cap;
  int failed; /* out of memory, or a length beyond what the format can carry */
} VekWriter;

static inline void vek_writer_free(VekWriter* w) {
  free(w->data);
  w->data = NULL;
  w->len = w->cap = 0;
}

/* Room for `n` more bytes at the end, which count as written; NULL for none, or once the writer
 * failed. */
static inline uint8_t* vek_writer_extend(VekWriter* w, size_t n) {
  if (w->failed || n == 0) return NULL;
  if (n > w->cap - w->len) {
    size_t cap = w->cap ? w->cap : 64;
    while (cap - w->len < n) {
      if (cap > SIZE_MAX / 2) {
        w->failed = 1;
        return NULL;
      }
      cap *= 2;
    }
    uint8_t* grown = (uint8_t*)realloc(w->data, cap);
    if (grown == NULL) {
      w->failed = 1;
      return NULL;
    }
    w->data = grown;
    w->cap = cap;
  }
  uint8_t* room = w->data + w->len;
  w->len += n;
  return room;
}

static inline void vek_write_bytes(VekWriter* w, const void* bytes, size_t n) {
  uint8_t* room = vek_writer_extend(w, n);
  if (room != NULL && n > 0) memcpy(room, bytes, n);
}

/* An unsigned number of `width` bytes, most significant byte first. */
static inline void vek_write_be(VekWriter* w, uint64_t v, int width) {
  uint8_t b[8];
  for (int i = 0; i < width; ++i) b[i] = (uint8_t)(v >> (8 * (width - 1 - i)));
  vek_write_bytes(w, b, (size_t)width);
}

static inline void vek_write_u8(VekWriter* w, uint8_t v) {
  vek_write_be(w, v, 1);
}
static inline void vek_write_bool(VekWriter* w, int v) {
  vek_write_be(w, v ? 1 : 0, 1);
}
static inline void vek_write_i32(VekWriter* w, int32_t v) {
  vek_write_be(w, (uint32_t)v, 4);
}
static inline void vek_write_u32(VekWriter* w, uint32_t v) {
  vek_write_be(w, v, 4);
}
static inline void vek_write_u64(VekWriter* w, uint64_t v) {
  vek_write_be(w, v, 8);
}
static inline void vek_write_i64(VekWriter* w, int64_t v) {
  vek_write_be(w, (uint64_t)v, 8);
}
static inline void vek_write_f64(VekWriter* w, double v) {
  uint64_t bits;
  memcpy(&bits, &v, sizeof bits);
  vek_write_be(w, bits, 8);
}
/* One f32, an element of a vector argument. */
static inline void vek_write_f32(VekWriter* w, float v) {
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  vek_write_be(w, bits, 4);
}

/* The count of a sequence or map, or the index of an enum variant. */
static inline void vek_write_count(VekWriter* w, size_t n) {
  if (n > INT32_MAX) {
    w->failed = 1;
    return;
  }
  vek_write_i32(w, (int32_t)n);
}

static inline void vek_write_str(VekWriter* w, const char* s) {
  size_t n = strlen(s);
  vek_write_count(w, n);
  vek_write_bytes(w, s, n);
}

/* Optionals: the tag, then (when present) the value. */
static inline void vek_write_none(VekWriter* w) {
  vek_write_u8(w, 0);
}
static inline void vek_write_some(VekWriter* w) {
  vek_write_u8(w, 1);
}

/* FfiPropValue */
static inline void vek_write_null_value(VekWriter* w) {
  vek_write_i32(w, VEK_NULL);
}
static inline void vek_write_str_value(VekWriter* w, const char* s) {
  vek_write_i32(w, VEK_STR);
  vek_write_str(w, s);
}
static inline void vek_write_int_value(VekWriter* w, int64_t v) {
  vek_write_i32(w, VEK_INT);
  vek_write_i64(w, v);
}
static inline void vek_write_float_value(VekWriter* w, double v) {
  vek_write_i32(w, VEK_FLOAT);
  vek_write_f64(w, v);
}
static inline void vek_write_bool_value(VekWriter* w, int v) {
  vek_write_i32(w, VEK_BOOL);
  vek_write_bool(w, v);
}
/* The start of a List value: its tag and element count. The `n` elements follow, each written as
 * a value (vek_write_int_value, vek_write_float_value, ...). */
static inline void vek_write_list_value(VekWriter* w, size_t n) {
  vek_write_i32(w, VEK_LIST);
  vek_write_count(w, n);
}

/* Reports an argument longer than an i32 length can give, as the library reports its own
 * failures: status code 2 with a message. */
static inline void vek_fail_too_large(DalmCallStatus* status) {
  static const char kMessage[] = "argument too large to encode";
  BorrowedBytes msg = {(int32_t)(sizeof kMessage - 1), (const uint8_t*)kMessage};
  status->code = 2;
  status->error_buf = ffi_vekdb_ffi_dalmbuffer_from_bytes(msg, status);
}

/* Copies what was written into a new library buffer and frees the writer. A writer that failed
 * gives an empty buffer and the failure of vek_fail_too_large. */
static inline DalmBuffer vek_writer_finish(VekWriter* w, DalmCallStatus* status) {
  DalmBuffer out = {0, 0, NULL};
  if (w->failed || w->len > INT32_MAX) {
    vek_fail_too_large(status);
  } else {
    BorrowedBytes bytes = {(int32_t)w->len, w->data};
    out = ffi_vekdb_ffi_dalmbuffer_from_bytes(bytes, status);
  }
  vek_writer_free(w);
  return out;
}

/* A top-level string argument: the text's bytes alone, without a length. A text too long for the
 * interface gives an empty buffer and the failure of vek_fail_too_large. */
static inline DalmBuffer vek_text(const char* s, DalmCallStatus* status) {
  DalmBuffer none = {0, 0, NULL};
  size_t n = strlen(s);
  if (n > INT32_MAX) {
    vek_fail_too_large(status);
    return none;
  }
  BorrowedBytes bytes = {(int32_t)n, (const uint8_t*)s};
  return ffi_vekdb_ffi_dalmbuffer_from_bytes(bytes, status);
}

/* ---- Reading results ---- */

typedef struct VekReader {
  const uint8_t* data;
  size_t len;
  size_t pos;
  int failed; /* the bytes ended early or held a length that cannot be right */
} VekReader;

static inline VekReader vek_reader(DalmBuffer b) {
  VekReader r = {b.data, (size_t)b.len, 0, 0};
  return r;
}

static inline int vek_has(VekReader* r, size_t n) {
  if (!r->failed && n <= r->len - r->pos) return 1;
  r->failed = 1;
  return 0;
}

static inline uint64_t vek_read_be(VekReader* r, int width) {
  uint64_t v = 0;
  const uint8_t* p;
  if (!vek_has(r, (size_t)width)) return 0;
  /* Through a local pointer: a byte read may alias the reader, so stepping r->pos for each byte
   * would store and load it again every time. The common widths are spelled out, which compilers
   * turn into one load and a byte swap. */
  p = r->data + r->pos;
  r->pos += (size_t)width;
  switch (width) {
    case 1:
      return p[0];
    case 4:
      return ((uint64_t)p[0] << 24) | ((uint64_t)p[1] << 16) | ((uint64_t)p[2] << 8) | p[3];
    case 8:
      return ((uint64_t)p[0] << 56) | ((uint64_t)p[1] << 48) | ((uint64_t)p[2] << 40) |
             ((uint64_t)p[3] << 32) | ((uint64_t)p[4] << 24) | ((uint64_t)p[5] << 16) |
             ((uint64_t)p[6] << 8) | p[7];
    default:
      for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
      return v;
  }
}

static inline uint8_t vek_read_u8(VekReader* r) {
  return (uint8_t)vek_read_be(r, 1);
}
/* A bool: 1 for the byte 1, 0 for the byte 0; any other byte is malformed and reads as 0. */
static inline int vek_read_bool(VekReader* r) {
  uint8_t b = vek_read_u8(r);
  if (b > 1) {
    r->failed = 1;
    return 0;
  }
  return b;
}
static inline int32_t vek_read_i32(VekReader* r) {
  return (int32_t)(uint32_t)vek_read_be(r, 4);
}
static inline uint32_t vek_read_u32(VekReader* r) {
  return (uint32_t)vek_read_be(r, 4);
}
static inline uint64_t vek_read_u64(VekReader* r) {
  return vek_read_be(r, 8);
}
static inline int64_t vek_read_i64(VekReader* r) {
  return (int64_t)vek_read_be(r, 8);
}
static inline double vek_read_f64(VekReader* r) {
  uint64_t bits = vek_read_be(r, 8);
  double v;
  memcpy(&v, &bits, sizeof v);
  return v;
}
static inline float vek_read_f32(VekReader* r) {
  uint32_t bits = (uint32_t)vek_read_be(r, 4);
  float v;
  memcpy(&v, &bits, sizeof v);
  return v;
}

/* A count that cannot be right (negative, or more elements than bytes left) reads as 0. */
static inline int32_t vek_read_count(VekReader* r) {
  int32_t n = vek_read_i32(r);
  if (n < 0 || (size_t)n > r->len - r->pos) {
    r->failed = 1;
    return 0;
  }
  return n;
}

/* A string in place: its bytes (not NUL-terminated) and their number. */
static inline const char* vek_read_str(VekReader* r, int32_t* n) {
  *n = vek_read_count(r);
  if (!vek_has(r, (size_t)*n)) {
    *n = 0;
    return "";
  }
  const char* s = (const char*)(r->data + r->pos);
  r->pos += (size_t)*n;
  return s;
}

/* printf and strtod follow the program's locale, which may write the decimal point as ",". The
 * printed value must read the same whatever locale the application set, so the locale's point is
 * written back as ".". */
static inline void vek_point_as_dot(char* text) {
  const char* point = localeconv()->decimal_point;
  size_t length = strlen(point);
  char* at;
  if (length == 0 || (length == 1 && point[0] == '.')) return;
  at = strstr(text, point);
  if (at == NULL) return;
  *at = '.';
  memmove(at + 1, at + length, strlen(at + length) + 1);
}

/* Prints a Float in the fewest digits that read back as the same double, with ".0" after a whole
 * number so that it still reads as a Float: 2.5, 1.0, 0.1, 40.0, 1e+300, -0.0, inf, nan. From
 * 0.0001 up to below 1e16 the digits are written out in full (40.0, not 4e+01). */
static inline void vek_print_float(FILE* out, double v) {
  char text[48];
  int digits = 1;
  int exponent;
  if (v != v) {
    fputs("nan", out);
    return;
  }
  if (v > DBL_MAX || v < -DBL_MAX) {
    fputs(v > 0 ? "inf" : "-inf", out);
    return;
  }
  /* 17 significant digits always read back. */
  for (; digits < 17; ++digits) {
    snprintf(text, sizeof text, "%.*e", digits - 1, v);
    if (strtod(text, NULL) == v) break;
  }
  snprintf(text, sizeof text, "%.*e", digits - 1, v);
  exponent = atoi(strchr(text, 'e') + 1);
  if (exponent >= -4 && exponent < 16) {
    /* The same digits, the point placed by the exponent. */
    snprintf(text, sizeof text, "%.*f", exponent < digits - 1 ? digits - 1 - exponent : 0, v);
  } else {
    snprintf(text, sizeof text, "%.*g", digits, v);
  }
  vek_point_as_dot(text);
  fputs(text, out);
  if (strpbrk(text, ".e") == NULL) fputs(".0", out);
}

/* Results nest values at most this deep in what the helper below walks. */
#define VEK_MAX_DEPTH 64

/* Reads one FfiPropValue and prints it to `out` (lists as [..], maps as {..}), or only steps over
 * it when `out` is NULL. Nesting deeper than VEK_MAX_DEPTH counts as malformed. */
static inline void vek_walk_value(FILE* out, VekReader* r, int depth) {
  int32_t n = 0;
  const char* s;
  if (depth > VEK_MAX_DEPTH) {
    r->failed = 1;
    return;
  }
  switch (vek_read_i32(r)) {
    case VEK_NULL:
      if (out) fputs("null", out);
      break;
    case VEK_STR:
      s = vek_read_str(r, &n);
      if (out) fprintf(out, "%.*s", (int)n, s);
      break;
    case VEK_INT: {
      long long v = (long long)vek_read_i64(r);
      if (out) fprintf(out, "%lld", v);
      break;
    }
    case VEK_FLOAT: {
      double v = vek_read_f64(r);
      if (out) vek_print_float(out, v);
      break;
    }
    case VEK_BOOL: {
      int v = vek_read_bool(r);
      if (out) fputs(v ? "true" : "false", out);
      break;
    }
    case VEK_BYTES:
      n = vek_read_count(r);
      if (vek_has(r, (size_t)n)) r->pos += (size_t)n;
      if (out) fprintf(out, "<%d bytes>", (int)n);
      break;
    case VEK_TIMESTAMP: {
      long long v = (long long)vek_read_i64(r);
      if (out) fprintf(out, "@%lld", v);
      break;
    }
    case VEK_UUID: {
      unsigned long long hi = vek_read_u64(r);
      unsigned long long lo = vek_read_u64(r);
      if (out) fprintf(out, "%016llx%016llx", hi, lo);
      break;
    }
    case VEK_LIST:
      n = vek_read_count(r);
      if (out) fputc('[', out);
      for (int32_t i = 0; i < n && !r->failed; ++i) {
        if (out && i) fputs(", ", out);
        vek_walk_value(out, r, depth + 1);
      }
      if (out) fputc(']', out);
      break;
    case VEK_MAP:
      n = vek_read_count(r);
      if (out) fputc('{', out);
      for (int32_t i = 0; i < n && !r->failed; ++i) {
        int32_t k = 0;
        const char* key = vek_read_str(r, &k);
        if (out) fprintf(out, "%s%.*s: ", i ? ", " : "", (int)k, key);
        vek_walk_value(out, r, depth + 1);
      }
      if (out) fputc('}', out);
      break;
    default:
      r->failed = 1;
  }
}

static inline void vek_print_value(FILE* out, VekReader* r) {
  vek_walk_value(out, r, 0);
}
static inline void vek_skip_value(VekReader* r) {
  vek_walk_value(NULL, r, 0);
}

/* A map from text to FfiPropValue, read as an index of its entries so that values can be found by
 * key (the library lists map entries in no particular order). */
typedef struct VekMapEntry {
  const char* key;
  int32_t key_len;
  size_t value_pos;
} VekMapEntry;

/* Reads a whole map, remembering at most `max` entries; returns how many it remembered. */
static inline int32_t vek_read_map(VekReader* r, VekMapEntry* entries, int32_t max) {
  int32_t n = vek_read_count(r);
  int32_t kept = 0;
  for (int32_t i = 0; i < n && !r->failed; ++i) {
    int32_t k = 0;
    const char* key = vek_read_str(r, &k);
    if (kept < max) {
      entries[kept].key = key;
      entries[kept].key_len = k;
      entries[kept].value_pos = r->pos;
      ++kept;
    }
    vek_skip_value(r);
  }
  return kept;
}

/* A reader positioned at the value stored under `key`; 0 when the map has no such entry. */
static inline int vek_map_get(const VekReader* r, const VekMapEntry* entries, int32_t n,
                              const char* key, VekReader* value) {
  size_t len = strlen(key);
  for (int32_t i = 0; i < n; ++i) {
    if ((size_t)entries[i].key_len == len && memcmp(entries[i].key, key, len) == 0) {
      *value = *r;
      value->pos = entries[i].value_pos;
      return 1;
    }
  }
  return 0;
}

/* ---- Errors ---- */

/* Prints the failure a status reports (code 1: an FfiVekError with its fields; code 2: the
 * library's message) and returns its error buffer to the library. Does nothing for success. */
static inline void vek_print_failure(FILE* out, DalmCallStatus* status) {
  static const char* const kNames[] = {"Backend",
                                       "TableNotFound",
                                       "NotFound",
                                       "Encoding",
                                       "ReservedTableName",
                                       "DatabaseLocked",
                                       "DuplicateKey",
                                       "SchemaMismatch",
                                       "ConstraintViolation",
                                       "Corruption",
                                       "InvalidQuery",
                                       "DatabaseClosed",
                                       "TransactionInProgress",
                                       "TransactionClosed",
                                       "TransactionAborted",
                                       "InvalidArgument"};
  /* How many text fields each variant carries, in the same order. */
  static const int kFields[] = {1, 1, 0, 1, 1, 1, 2, 2, 2, 1, 1, 0, 0, 0, 1, 1};
  if (status->code == 0) return;
  if (status->code == 1) {
    VekReader r = vek_reader(status->error_buf);
    int32_t variant = vek_read_i32(&r);
    if (variant >= 1 && variant <= 16) {
      fputs(kNames[variant - 1], out);
      for (int f = 0; f < kFields[variant - 1]; ++f) {
        int32_t n = 0;
        const char* s = vek_read_str(&r, &n);
        fprintf(out, "%s%.*s", f ? ": " : " (", (int)n, s);
      }
      if (kFields[variant - 1] > 0) fputc(')', out);
    } else {
      fputs("unrecognised error", out);
    }
  } else {
    const DalmBuffer* b = &status->error_buf;
    fprintf(out, "internal failure: %.*s", b->data ? (int)b->len : 0,
            b->data ? (const char*)b->data : "");
  }
  DalmCallStatus ignored = {0, {0, 0, NULL}};
  ffi_vekdb_ffi_dalmbuffer_free(status->error_buf, &ignored);
  status->code = 0;
  status->error_buf.capacity = status->error_buf.len = 0;
  status->error_buf.data = NULL;
}

#endif /* VEKDB_WIRE_H */
