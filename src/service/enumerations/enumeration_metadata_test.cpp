/*
 * Checks the enumeration loading at two levels. The fixture tests write files into a temporary
 * directory and go through a real master-data source, covering file choice, independent failure of
 * names and version, and the joined error. The remaining tests call the filter, the YAML decoding
 * and the version search directly with in-memory input.
 */
#include "service/enumerations/enumeration_metadata.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/byte_source.hpp"
#include "testing/temp_dir.hpp"

namespace qel::enumerations {
namespace {

using namespace std::chrono;
using platform::base::Result;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The name of an enumeration file, in force since 2023, with `name_part` as its name part.
std::string FileName(const std::string& name_part) { return "20230101_" + name_part + "_20230102.yaml"; }

// GoogleTest builds a new fixture object for each test, so each one starts with its own directory.
class EnumerationMetadataTest : public ::testing::Test {
 protected:
  // The clock is fixed at noon on 1 June 2024, after the start dates of the files these tests
  // write, so the choice of file does not depend on the day the tests run.
  std::unique_ptr<masterdata::MasterDataSource> Source() const {
    return masterdata::NewMasterDataSource({dir_.Path().string()},
                                           [] { return sys_days(2024y / June / 1) + 12h; });
  }

  qel::testing::TempDir dir_;
};

TEST_F(EnumerationMetadataTest, LoadsNamesFromTheContentAndTheVersionFromTheNamePart) {
  dir_.Write(FileName("measurement_data_enumeration_file_v1.2"), "- MPU_CDateTimeSec\n- A\n- B\n- A\n");
  // Other master data, an older version and the wrong suffix are not chosen.
  dir_.Write("20220101_measurement_data_enumeration_file_v1.1_20220102.yaml", "- Old\n");
  // This file and the next start in 2024, later than the wanted one from 2023. A choice by date
  // alone would take one of them; the filter has to reject them first, by suffix and by name part.
  dir_.Write("20240101_measurement_data_enumeration_file_v9.9_20240102.yml", "- WrongSuffix\n");
  dir_.Write("20240101_envConfig_kvor_qel_5_car_20240102.yaml", "- OtherFile\n");

  // The source is a temporary that is gone after this statement; the metadata owns its strings and
  // stays usable.
  const EnumerationMetadata metadata = LoadEnumerationMetadata(*Source());
  const Result<void> complete = Complete(metadata);
  EXPECT_TRUE(complete.has_value()) << complete.error().Text();
  ASSERT_TRUE(metadata.names.has_value());
  // "A" is listed twice and must come back twice, in file order, since positions carry the
  // meaning.
  EXPECT_THAT(*metadata.names, ElementsAre("MPU_CDateTimeSec", "A", "B", "A"));
  EXPECT_EQ(metadata.version.value_or(""), "1.2");
}

TEST_F(EnumerationMetadataTest, WithoutAFileBothPartsFailAndTheirErrorsAreJoined) {
  // The directory is not empty, so "no available files" here means that no entry passed the
  // filter.
  dir_.Write("20240101_envConfig_kvor_qel_5_car_20240102.xml", "<x/>");

  const EnumerationMetadata metadata = LoadEnumerationMetadata(*Source());
  EXPECT_FALSE(metadata.names.has_value());
  EXPECT_FALSE(metadata.version.has_value());
  const Result<void> complete = Complete(metadata);
  ASSERT_FALSE(complete.has_value());
  EXPECT_EQ(complete.error().Text(),
            "failed to load enumeration file: no available files\n"
            "failed to read enumeration version: no available files");
}

TEST_F(EnumerationMetadataTest, WhatLoadedIsKeptWhenTheOtherPartFails) {
  {
    SCOPED_TRACE("no version in the name part");
    // Each block uses a directory of its own. In a shared one both enumeration files would pass
    // the filter and compete with each other.
    qel::testing::TempDir dir;
    // "v12" has digits but no full stop followed by digits, so the version search fails while the
    // content still loads.
    dir.Write(FileName("measurement_data_enumeration_file_v12"), "- A\n- B\n");
    const EnumerationMetadata metadata =
        LoadEnumerationMetadata(*masterdata::NewMasterDataSource({dir.Path().string()}));
    ASSERT_TRUE(metadata.names.has_value()) << metadata.names.error().Text();
    EXPECT_THAT(*metadata.names, ElementsAre("A", "B"));
    ASSERT_FALSE(metadata.version.has_value());
    const Result<void> complete = Complete(metadata);
    ASSERT_FALSE(complete.has_value());
    // With one failed part the joined text is that part's error alone, with nothing about the
    // names.
    EXPECT_EQ(complete.error().Text(),
              "failed to read enumeration version: enumeration version could not be retrieved from string");
  }
  {
    SCOPED_TRACE("content that is no list");
    qel::testing::TempDir dir;
    // The mapping spoils the names, but the version is read without opening the content. It is
    // handled as text, so "2.10" must not become "2.1".
    dir.Write(FileName("measurement_data_enumeration_file_v2.10"), "A: 1\n");
    const EnumerationMetadata metadata =
        LoadEnumerationMetadata(*masterdata::NewMasterDataSource({dir.Path().string()}));
    ASSERT_FALSE(metadata.names.has_value());
    EXPECT_EQ(metadata.version.value_or(""), "2.10");
    const Result<void> complete = Complete(metadata);
    ASSERT_FALSE(complete.has_value());
    EXPECT_EQ(complete.error().Text(),
              "failed to load enumeration file: cannot unmarshal a mapping into a list of names");
  }
}

TEST(EnumerationFilterTest, AcceptsYamlFilesWhoseNamePartContainsTheEnumerationName) {
  // Sets just the two fields the filter reads; the others keep their defaults.
  const auto entry = [](std::string name, std::string suffix) {
    masterdata::Entry made;
    made.name = std::move(name);
    made.suffix = std::move(suffix);
    return made;
  };
  EXPECT_TRUE(FilterFunc(entry("measurement_data_enumeration_file_v1.2", "yaml")));
  EXPECT_TRUE(FilterFunc(entry("kvor_measurement_data_enumeration_file", "yaml")));
  EXPECT_FALSE(FilterFunc(entry("measurement_data_enumeration_file_v1.2", "yml")));
  EXPECT_FALSE(FilterFunc(entry("measurement_data_enumeration_file_v1.2", "YAML")));
  EXPECT_FALSE(FilterFunc(entry("Measurement_data_enumeration_file_v1.2", "yaml")));
}

// Runs the decoder on text in memory, without a master-data source. The result owns its strings,
// so it may outlive `text` and the local source.
Result<std::vector<std::string>> Read(std::string_view text) {
  platform::base::StringSource source(text, 3);  // small pieces, as a file read may deliver them
  return ReadEnumerationData(source);
}

TEST(ReadEnumerationDataTest, EveryElementIsTakenByItsLiteralText) {
  // Numbers keep their spelling: "1.50" is not shortened and "0x1F" is not converted. The quoted
  // empty text, the bare dash and the tilde each give an empty name, which keeps Z in ninth place.
  const auto names = Read("- A\n- 1.50\n- 0x1F\n- true\n- 'quoted, with comma'\n- ''\n-\n- ~\n- Z\n");
  ASSERT_TRUE(names.has_value()) << names.error().Text();
  EXPECT_THAT(*names, ElementsAre("A", "1.50", "0x1F", "true", "quoted, with comma", "", "", "", "Z"));

  EXPECT_THAT(Read("[A, B]").value(), ElementsAre("A", "B"));
  EXPECT_THAT(Read("").value(), IsEmpty());
  // Comment-only content reaches the empty list through the null document, "[]" through a sequence
  // without items.
  EXPECT_THAT(Read("# only a comment\n").value(), IsEmpty());
  EXPECT_THAT(Read("[]").value(), IsEmpty());
}

TEST(ReadEnumerationDataTest, ContentOfAnyOtherShapeFails) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The first two rows fail on the kind of the document itself. The last two fail at their second
  // element, after "A" was collected, and still give an error instead of a partial list.
  const Case cases[] = {
      {"A: 1\n", "cannot unmarshal a mapping into a list of names"},
      {"just text\n", "cannot unmarshal a text into a list of names"},
      {"- A\n- [B, C]\n", "cannot unmarshal a list into a list of names"},
      {"- A\n- {B: 1}\n", "cannot unmarshal a mapping into a list of names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto names = Read(c.text);
    ASSERT_FALSE(names.has_value());
    EXPECT_EQ(names.error().Text(), c.error);
  }
  // The unclosed bracket fails in the YAML parser, before the shape is looked at, so the error has
  // the parser's form; the line number and reason are left open.
  const auto broken = Read("- A\n- [B\n");
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error().Text(), ::testing::StartsWith("yaml: line "));
}

TEST(ReadEnumerationVersionTest, TakesTheLeftmostDigitsDotDigits) {
  struct Case {
    const char* text;
    const char* version;  // nullptr: the error
  };
  // "v1.2.3" gives "1.2" because the pattern spans a single full stop, and "v1." and ".5" fail
  // because one side has no digits. In "v10.20" the digit runs are taken whole.
  const Case cases[] = {
      {"measurement_data_enumeration_file_v1.2", "1.2"},
      {"measurement_data_enumeration_file_v10.20", "10.20"},
      {"file_v1.2_v3.4", "1.2"},
      {"file_v1.2.3", "1.2"},
      {"a1.b2.3c", "2.3"},
      {"measurement_data_enumeration_file_v12", nullptr},
      {"v1.", nullptr},
      {".5", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto version = ReadEnumerationVersion(c.text);
    if (c.version == nullptr) {
      ASSERT_FALSE(version.has_value());
      EXPECT_EQ(version.error().Text(), "enumeration version could not be retrieved from string");
    } else {
      ASSERT_TRUE(version.has_value());
      EXPECT_EQ(*version, c.version);
    }
  }
}

}  // namespace
}  // namespace qel::enumerations
