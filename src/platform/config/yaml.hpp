// Reads YAML text into the configuration key tree, strictly: duplicate keys and keys that are not scalars
// are errors, and plain scalars are resolved by the YAML 1.2 core schema (null, true/false, integers with
// base prefixes, floats with .inf/.nan) while quoted scalars stay text.
//
// The parser library throws; this adapter turns every exception into an Error. Callable from any thread.
#pragma once

#include <string_view>

#include "platform/base/error.hpp"
#include "platform/config/tree.hpp"

namespace platform::config {

// Parses one YAML document. Empty text (or a document holding only null) gives a null node. Errors read
// "yaml: line N: <reason>" (lines counted from 1).
base::Result<Node> ParseYaml(std::string_view text);

// Resolves a plain (unquoted) scalar as the core schema does: "~", "null" -> null; "true", "False" ... ->
// boolean; "0x1F", "1_000", "-0b101" -> integer; "1.5", ".inf" -> float; anything else -> text.
Node ResolvePlainScalar(std::string text);

}  // namespace platform::config
