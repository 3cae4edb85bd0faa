// Reading the version of one of the Diagbox's XML configuration files from its first token, the root
// element's start tag: <Root MajorVersion="3" MinorVersion="2"> has version "3.2".
//
// A pure function; callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace qel::diagbox {

struct XmlVersion {
  std::string root_name;  // local name of the root element; empty when the first token is not a start tag
  std::string version;    // "<MajorVersion>.<MinorVersion>", a missing attribute contributing ""
};

// Reads only the first XML token of `data`, checking well-formedness up to its end. A first token that is
// not a start tag (declaration, comment, white space, document type, processing instruction) gives an
// empty name and version. Errors: "EOF" for an empty file, "XML syntax error on line <n>: <reason>".
platform::base::Result<XmlVersion> ExtractVersion(std::string_view data);

}  // namespace qel::diagbox
