#include "service/diagbox/xml_version.hpp"

#include <expat.h>

#include <algorithm>
#include <memory>

namespace qel::diagbox {

namespace base = platform::base;

namespace {

struct FirstToken {
  XML_Parser parser = nullptr;
  bool seen = false;
  XmlVersion version;
};

// The part of a qualified name after its last ':' (no namespace processing).
std::string_view LocalName(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

void Stop(FirstToken& token) {
  if (token.seen) return;
  token.seen = true;
  XML_StopParser(token.parser, XML_FALSE);
}

void XMLCALL OnStartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& token = *static_cast<FirstToken*>(data);
  if (token.seen) return;
  std::string major;
  std::string minor;
  // Attributes come as name/value pairs; when two carry the same local name the later one counts.
  for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
    const std::string_view local = LocalName(attribute[0]);
    if (local == "MajorVersion") major = attribute[1];
    if (local == "MinorVersion") minor = attribute[1];
  }
  token.version = XmlVersion{std::string(LocalName(name)), major + "." + minor};
  Stop(token);
}

// Any other first token: declaration, comment, document type, processing instruction, white space.
void XMLCALL OnXmlDecl(void* data, const XML_Char*, const XML_Char*, int) {
  Stop(*static_cast<FirstToken*>(data));
}
void XMLCALL OnComment(void* data, const XML_Char*) { Stop(*static_cast<FirstToken*>(data)); }
void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  Stop(*static_cast<FirstToken*>(data));
}
void XMLCALL OnProcessingInstruction(void* data, const XML_Char*, const XML_Char*) {
  Stop(*static_cast<FirstToken*>(data));
}
void XMLCALL OnDefault(void* data, const XML_Char*, int) { Stop(*static_cast<FirstToken*>(data)); }

}  // namespace

base::Result<XmlVersion> ExtractVersion(std::string_view data) {
  if (data.empty()) return base::Fail("EOF");
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                      &XML_ParserFree);
  if (!parser) return base::Fail("cannot create XML parser");
  FirstToken token;
  token.parser = parser.get();
  XML_SetUserData(parser.get(), &token);
  XML_SetStartElementHandler(parser.get(), OnStartElement);
  XML_SetXmlDeclHandler(parser.get(), OnXmlDecl);
  XML_SetCommentHandler(parser.get(), OnComment);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  XML_SetProcessingInstructionHandler(parser.get(), OnProcessingInstruction);
  XML_SetDefaultHandler(parser.get(), OnDefault);

  // Fed in pieces so that a large file is never handed to expat whole; the first token ends the parse.
  constexpr std::size_t kPiece = 64 * 1024;
  while (true) {
    const std::size_t size = std::min(data.size(), kPiece);
    const bool last = size == data.size();
    const XML_Status status =
        XML_Parse(parser.get(), data.data(), static_cast<int>(size), last ? XML_TRUE : XML_FALSE);
    data.remove_prefix(size);
    // Stopping in the first callback ends the parse with "aborted": the token was read.
    if (token.seen) return token.version;
    if (status == XML_STATUS_ERROR) {
      return base::Fail(base::Errorf("XML syntax error on line {}: {}",
                                     XML_GetCurrentLineNumber(parser.get()),
                                     XML_ErrorString(XML_GetErrorCode(parser.get()))));
    }
    if (last) break;
  }
  return base::Fail("EOF");
}

}  // namespace qel::diagbox
