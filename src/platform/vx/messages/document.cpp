/*
 * Turns the alternative held by a Document into JSON text through one JsonWriter.
 */
#include "platform/vx/messages/document.hpp"

#include <type_traits>
#include <variant>

#include "platform/base/json_writer.hpp"
#include "platform/vx/messages/json.hpp"

namespace platform::vx::messages {

base::Result<std::string> Marshal(const Document& document) {
  base::JsonWriter writer;
  std::visit(
      [&writer](const auto& body) {
        // The untaken branch is discarded at compile time, so AppendJson needs no overload for
        // EmptyObject.
        if constexpr (std::is_same_v<std::decay_t<decltype(body)>, EmptyObject>) {
          writer.BeginObject().EndObject();
        } else {
          AppendJson(writer, body);
        }
      },
      document);
  // The visitor returns nothing; a refused float is remembered by the writer.
  if (writer.Failure()) return base::Fail(*writer.Failure());
  return writer.Take();
}

}  // namespace platform::vx::messages
