/*
 * Holds the table that pairs target names with functions, which the libFuzzer entry point searches
 * by name and the regression test runs through.
 */
#include "fuzz_targets.hpp"

namespace qel::fuzz {

std::span<const FuzzTarget> AllTargets() {
  // Static storage keeps the returned span valid. Names also become gtest parameter names, so they
  // must be unique, with only letters, digits and underscores.
  static constexpr FuzzTarget kTargets[] = {
      {"event_line", &FuzzEventLine},
      {"variable_line", &FuzzVariableLine},
      {"counter_body", &FuzzCounterBody},
      {"open_event_body", &FuzzOpenEventBody},
      {"line_reader", &FuzzLineReader},
      {"numbers", &FuzzNumbers},
      {"duration", &FuzzDuration},
      {"url", &FuzzUrl},
      {"json_writer", &FuzzJsonWriter},
      {"config_yaml", &FuzzConfigYaml},
      {"configuration_request", &FuzzConfigurationRequest},
      {"masterdata_name", &FuzzMasterDataName},
      {"toggles_enumeration", &FuzzTogglesEnumeration},
      {"conversion", &FuzzConversion},
      {"http_server", &FuzzHttpServer},
      {"kept_messages", &FuzzKeptMessages},
  };
  return kTargets;
}

}  // namespace qel::fuzz
