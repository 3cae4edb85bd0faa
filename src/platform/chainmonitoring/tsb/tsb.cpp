/*
 * Builds a check name from the prefix text by putting an underscore before each further part, so
 * an empty list yields the bare prefix without a trailing underscore.
 */
#include "platform/chainmonitoring/tsb/tsb.hpp"

namespace platform::chainmonitoring::tsb {

std::string_view String(Prefix prefix) {
  switch (prefix) {
    case kPrefixFromRs:
      return "FromRS";
    case kPrefixToRs:
      return "ToRS";
    case kPrefixFromZant:
      return "FromZANT";
    case kPrefixToZant:
      return "ToZANT";
  }
  return "";
}

std::string GetName(Prefix prefix, std::initializer_list<std::string_view> names) {
  std::string name(String(prefix));
  for (const std::string_view part : names) {
    name += '_';
    name += part;
  }
  return name;
}

}  // namespace platform::chainmonitoring::tsb
