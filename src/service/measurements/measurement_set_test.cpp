/*
 * Checks when a set counts as empty or valid, and how its values are joined, against two tables of
 * cases whose sets come from SetOf. The last test uses more names than a table could list, so it
 * joins the expected text itself and compares the two.
 */
#include "service/measurements/measurement_set.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qel::measurements {
namespace {

using platform::base::Time;

// Gives every entry the set's own timestamp. Entries are assigned by name, so a name listed twice
// would keep its last value.
MeasurementSet SetOf(Time timestamp, std::initializer_list<std::pair<std::string, std::string>> values) {
  MeasurementSet set{.timestamp = timestamp, .measurements = {}};
  for (const auto& [name, value] : values) {
    set.measurements[name] =
        Measurement{.name = name, .string_value = value, .timestamp = timestamp, .recorded = Time::Now()};
  }
  return set;
}

TEST(MeasurementSetTest, EmptyNeedsBothZeroTimeAndNoEntriesValidNeedsTheDateTimeVariable) {
  const Time now = Time::Now();
  struct Case {
    const char* what;
    MeasurementSet set;
    bool empty;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"zero time, no entries", SetOf(Time(), {}), true, false},
      {"current time, no entries", SetOf(now, {}), false, false},
      {"entries without the date-time variable", SetOf(now, {{"MPU_Speed", "12"}}), false, false},
      {"name differs in case", SetOf(now, {{"mpu_cdatetimesec", "1"}}), false, false},
      {"zero time with the date-time variable", SetOf(Time(), {{"MPU_CDateTimeSec", "1"}}), false, true},
      {"current time with the date-time variable",
       SetOf(now, {{"MPU_CDateTimeSec", "1"}, {"MPU_Speed", "3"}}), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.set.IsEmpty(), c.empty);
    EXPECT_EQ(c.set.IsValid(), c.valid);
  }
}

TEST(MeasurementSetTest, GetValueStringJoinsValuesInListOrderWithEmptyTextForMissingNames) {
  struct Case {
    std::vector<std::string> names;
    std::string expected;
  };
  // "E" is held with an empty value while "D" is in neither set: both must come out as empty text.
  const MeasurementSet set = SetOf(Time::Now(), {{"A", "1"}, {"B", "7"}, {"C", "3.5"}, {"E", ""}});
  const MeasurementSet only_b = SetOf(Time::Now(), {{"B", "7"}});
  const std::vector<std::pair<const MeasurementSet*, Case>> cases = {
      {&only_b, {{"A", "B", "C"}, ",7,"}}, {&only_b, {{}, ""}},           {&only_b, {{"A"}, ""}},
      {&only_b, {{"A", "D"}, ","}},        {&set, {{"C", "A"}, "3.5,1"}},  // the list's order, not the map's
      {&set, {{"A", "A", "B"}, "1,1,7"}},  // a name listed twice appears twice
      {&set, {{"E", "B"}, ",7"}},          // an empty value stays empty
  };
  for (const auto& [set_ptr, c] : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    EXPECT_EQ(set_ptr->GetValueString(c.names), c.expected);
  }
}

TEST(MeasurementSetTest, GetValueStringOverManyNamesMatchesAPlainJoin) {
  MeasurementSet set{.timestamp = Time::Now(), .measurements = {}};
  std::vector<std::string> names;
  std::string expected;
  for (int i = 0; i < 50000; ++i) {
    std::string name = "MPU_Variable_" + std::to_string(i);
    // The ".25" belongs to the second branch only: i = 1 gives "7919.25", i = 3 gives the empty
    // text. The largest product, 49999 * 7919 = 395942081, still fits an int.
    std::string value = i % 3 == 0 ? "" : std::to_string(i * 7919) + ".25";  // every third name has no value
    if (i != 0) expected += ',';
    expected += value;
    // Names with an empty value stay out of the map, so the join must still write their comma
    // after a failed lookup.
    if (!value.empty())
      set.measurements[name] =
          Measurement{.name = name, .string_value = value, .timestamp = Time(), .recorded = Time()};
    // Moved last, because the name is still needed above as the key and inside the entry.
    names.push_back(std::move(name));
  }
  EXPECT_EQ(set.GetValueString(names), expected);
}

}  // namespace
}  // namespace qel::measurements
