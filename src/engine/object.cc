/*
 * Counts references on Object: retain aborts at the counter's maximum, and release deletes the
 * object after last_release, even when last_release throws.
 */
#include "engine/object.h"

#include <cstdlib>
#include <limits>

namespace vekdb::engine {

void Object::retain() noexcept {
  if (refs_.fetch_add(1) == std::numeric_limits<std::int64_t>::max()) std::abort();
}

void Object::release(Object* object) {
  if (object->refs_.fetch_sub(1) != 1) return;
  struct DeleteOnExit {
    Object* object;
    ~DeleteOnExit() { delete object; }
  } guard{object};
  object->last_release();
}

}  // namespace vekdb::engine
