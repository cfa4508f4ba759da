/* Compiles the public header as plain C11 and pins the layout of its records. */
#include <stddef.h>

#include "vekdb.h"

_Static_assert(sizeof(DalmBuffer) == 24, "DalmBuffer is capacity, len, data");
_Static_assert(offsetof(DalmBuffer, len) == 8 && offsetof(DalmBuffer, data) == 16, "layout");
_Static_assert(offsetof(DalmCallStatus, error_buf) == 8, "code, then the error buffer");
_Static_assert(offsetof(BorrowedBytes, data) == 8, "len, then data");

/* Referenced from the test so that this file is linked in. */
int vekdb_c_header_compiles(void) { return 1; }
