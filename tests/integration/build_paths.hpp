// Where the build put the programs that the process tests start. Only build_paths.cpp carries their
// absolute paths, so that every other test source compiles to the same object in any checkout (and a fresh
// clone finds it in the compiler cache).
//
// Plain functions; callable from any thread.
#pragma once

namespace qel::testing {

// The service binary under test.
const char* KvorBinary();
// The preloaded name service of the shore-outage tests (slow_resolver_shim.cpp).
const char* SlowResolverShim();

}  // namespace qel::testing
