/*
 * Turns two macros into function results, so callers compile without them.
 */
#include "build_paths.hpp"

namespace qel::testing {

const char* KvorBinary() { return QEL_KVOR_BINARY; }

const char* SlowResolverShim() { return QEL_SLOW_RESOLVER_SHIM; }

}  // namespace qel::testing
