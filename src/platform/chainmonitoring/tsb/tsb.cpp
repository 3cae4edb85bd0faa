#include "platform/chainmonitoring/tsb/tsb.hpp"

namespace platform::chainmonitoring::tsb {

std::string_view String(Prefix prefix) {
  switch (prefix) {
    case PrefixFromRS:
      return "FromRS";
    case PrefixToRS:
      return "ToRS";
    case PrefixFromZant:
      return "FromZANT";
    case PrefixToZant:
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
