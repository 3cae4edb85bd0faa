/*
 * Runs the loader end to end: each test writes YAML to a temporary directory, sets environment
 * variables where it needs them, loads a small record and compares fields or the full error text.
 * The record types stand in for a service's configuration, and their DescribeFields overloads tie
 * key names to fields. Most tests go through the fixture's LoadText, which fixes the service name
 * to "svc", so variables must begin with "SVC_" to count as prefixed ones.
 */
#include "platform/config/loader.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace platform::config {
namespace {

using namespace std::chrono_literals;
using qel::testing::ScopedEnv;
using qel::testing::TempDir;

struct Inner {
  std::string host;
  std::int64_t port = 0;
  // Optional, so a key that is absent can be told from one set to zero.
  std::optional<base::Duration> timeout;
  bool disabled = false;
};

struct Item {
  std::string name;
  std::optional<std::int64_t> size;
};

// Covers the shapes the tests need: a nested mapping, a duration, a text, a list of texts and a
// list of mappings.
struct Record {
  Inner section;
  base::Duration interval{};
  std::string label;
  std::vector<std::string> paths;
  std::vector<Item> items;
  // The underscore in this key is deliberate: the prefixed environment turns "_" into a separator
  // and so cannot name it.
  std::vector<std::string> master_paths;
};

// The strings are the keys looked up in the tree, and they also form the paths in decoding errors,
// such as "section.port".
template <class V>
void DescribeFields(V& v, Inner& c) {
  v.Field("host", c.host);
  v.Field("port", c.port);
  v.Field("timeout", c.timeout);
  v.Field("disabled", c.disabled);
}
template <class V>
void DescribeFields(V& v, Item& c) {
  v.Field("name", c.name);
  v.Field("size", c.size);
}
template <class V>
void DescribeFields(V& v, Record& c) {
  v.Field("section", c.section);
  v.Field("interval", c.interval);
  v.Field("label", c.label);
  v.Field("paths", c.paths);
  v.Field("items", c.items);
  v.Field("master_paths", c.master_paths);
}

class LoaderTest : public ::testing::Test {
 protected:
  // Writes the text as svc.yml and loads it into a fresh record. A second call in the same test
  // reuses the file name but still sees the variables set earlier through env_.
  base::Result<Record> LoadText(std::string_view yaml, const CustomMapping* mapping = nullptr) {
    return Load<Record>("svc", dir_.Write("svc.yml", yaml), mapping);
  }

  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(LoaderTest, DecodesEveryValueForm) {
  auto record = LoadText(R"(
section:
  host: gateway
  port: 0x1F90
  timeout: 1m30s
  disabled: true
interval: 10
label: 12
paths: [/a, /b]
items:
  - name: first
    size: 0
  - name: second
)");
  ASSERT_TRUE(record) << record.error().Text();
  EXPECT_EQ(record->section.host, "gateway");
  // 0x1F90 is 4096 + 3840 + 144 = 8080.
  EXPECT_EQ(record->section.port, 8080);
  EXPECT_EQ(record->section.timeout, base::Duration(90s));
  EXPECT_TRUE(record->section.disabled);
  EXPECT_EQ(record->interval, 10ns);  // a bare number counts nanoseconds
  EXPECT_EQ(record->label, "12");
  EXPECT_EQ(record->paths, (std::vector<std::string>{"/a", "/b"}));
  ASSERT_EQ(record->items.size(), 2u);
  EXPECT_EQ(record->items[0].size, 0);  // present and zero
  // The second item has no size key, so the field stays empty, unlike the explicit zero above.
  EXPECT_EQ(record->items[1].size, std::nullopt);
}

TEST_F(LoaderTest, TextTakesNumbersAndBooleansAsText) {
  // Plain scalars are resolved before they reach the text field, so 0x10 becomes the integer 16
  // and prints in decimal, while the quoted form keeps its spelling. YES is not among the boolean
  // words the resolver knows, and a key without a value is null, which leaves the label empty.
  for (auto [yaml, expected] : std::vector<std::pair<std::string, std::string>>{{"label: true", "1"},
                                                                                {"label: false", "0"},
                                                                                {"label: 0x10", "16"},
                                                                                {"label: 1.5", "1.5"},
                                                                                {"label: \"0x10\"", "0x10"},
                                                                                {"label: YES", "YES"},
                                                                                {"label:", ""}}) {
    auto record = LoadText(yaml);
    ASSERT_TRUE(record) << yaml << ": " << record.error().Text();
    EXPECT_EQ(record->label, expected) << yaml;
  }
}

TEST_F(LoaderTest, KeysMatchExactlyFirstThenIgnoringCase) {
  // The key "Unknown" matches no field and is ignored without an error.
  auto record = LoadText("SECTION:\n  Host: upper\n  PORT: 1\nUnknown: x\n");
  ASSERT_TRUE(record) << record.error().Text();
  EXPECT_EQ(record->section.host, "upper");
  EXPECT_EQ(record->section.port, 1);

  // HOST and host differ in case, so the parser does not treat them as duplicates; the exact match
  // wins although it comes second.
  auto exact = LoadText("section:\n  HOST: upper\n  host: exact\n");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->section.host, "exact");
}

TEST_F(LoaderTest, LayersWinInOrder) {
  // The interval is set by the file (1s), by the prefixed variable (5s) and by the custom variable
  // (0), which puts all three layers in competition for one key.
  env_.Set("SVC_SECTION_PORT", "9000")
      .Set("SVC_SECTION_HOST", "from-env")
      .Set("SVC_INTERVAL", "5s")
      .Set("CUSTOM_INTERVAL", "0")
      .Set("OTHER_SECTION_HOST", "not-mine")
      .Set("svc_section_timeout", "1s");  // the prefix is case-sensitive
  // CUSTOM_UNSET is not in the environment, so its entry must leave the file's label alone.
  const CustomMapping mapping = {{"CUSTOM_INTERVAL", "interval"}, {"CUSTOM_UNSET", "label"}};
  auto record = LoadText(
      "section:\n  host: file\n  port: 8000\n  disabled: true\ninterval: 1s\nlabel: kept\n", &mapping);
  ASSERT_TRUE(record) << record.error().Text();
  EXPECT_EQ(record->section.host, "from-env");
  EXPECT_EQ(record->section.port, 9000);
  EXPECT_TRUE(record->section.disabled);  // mappings merge key by key
  EXPECT_EQ(record->section.timeout, std::nullopt);
  EXPECT_EQ(record->interval, 0ns);  // custom table beats the prefixed variable
  EXPECT_EQ(record->label, "kept");

  // Without the mapping CUSTOM_INTERVAL is just an unrelated variable, and the prefixed 5s beats
  // the file's 1s.
  auto without_mapping = LoadText("interval: 1s\n");
  ASSERT_TRUE(without_mapping);
  EXPECT_EQ(without_mapping->interval, 5s);
}

TEST_F(LoaderTest, EnvironmentTextValueForms) {
  // A variable set to empty text still counts as set: it overrides the file's 8000 instead of
  // letting it through.
  env_.Set("SVC_SECTION_PORT", "").Set("SVC_SECTION_DISABLED", "T").Set("SVC_LABEL", "x");
  auto record = LoadText("section:\n  port: 8000\n");
  ASSERT_TRUE(record) << record.error().Text();
  EXPECT_EQ(record->section.port, 0);  // empty text is zero
  EXPECT_TRUE(record->section.disabled);
}

TEST_F(LoaderTest, EnvironmentCannotReachKeysWithUnderscores) {
  env_.Set("SVC_MASTER_PATHS", "/env");  // the key path master.paths, which the record does not know
  auto record = LoadText("master_paths: [/file]\n");
  ASSERT_TRUE(record) << record.error().Text();
  // The variable adds a separate "master" mapping beside "master_paths", so the file's list stays
  // untouched and the extra key is ignored.
  EXPECT_EQ(record->master_paths, std::vector<std::string>{"/file"});
}

TEST_F(LoaderTest, ListsAreReplacedWholeAndTextIsSplitAtCommas) {
  // Two entries against the file's three show that nothing of the old list survives. The variable
  // arrives as one text, which decoding splits.
  env_.Set("SVC_PATHS", "/x,/y");
  auto record = LoadText("paths: [/a, /b, /c]\n");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->paths, (std::vector<std::string>{"/x", "/y"}));
}

// Calls LoadInto directly because Load starts from a new record, which would hide whether earlier
// contents are kept.
TEST_F(LoaderTest, RecordContentsAreTheLowestLayer) {
  Record record;
  record.label = "before";
  record.section.port = 7;
  ASSERT_TRUE(LoadInto(record, "svc", dir_.Write("svc.yml", "section:\n  host: h\n"), nullptr));
  EXPECT_EQ(record.label, "before");
  EXPECT_EQ(record.section.port, 7);
  EXPECT_EQ(record.section.host, "h");
}

TEST_F(LoaderTest, EmptyFileLoads) {
  // All three texts parse to a null node, which LoadTree turns into an empty mapping, so the
  // fields keep their defaults.
  for (const char* text : {"", "# nothing\n", "~\n"}) {
    auto record = LoadText(text);
    ASSERT_TRUE(record) << text;
    EXPECT_EQ(record->section.port, 0);
  }
}

TEST_F(LoaderTest, UndecodableValuesNameTheirKey) {
  // One failing input: an empty env_name means no variable is set, and error is the whole expected
  // text.
  struct Case {
    std::string yaml;
    std::string env_name, env_value;
    std::string error;
  };
  // The interval case fails because environment values are text and a text duration needs a unit,
  // whereas a bare YAML 10 is an integer and loads as nanoseconds. In the SVC_SECTION case the
  // text replaces the file's whole mapping, so the decoder meets a text where it expects a
  // mapping. List positions in key paths count from 0.
  const Case cases[] = {
      {"section:\n  port: ten\n", "", "", "cannot decode 'section.port': parsing \"ten\": invalid syntax"},
      {"", "SVC_INTERVAL", "10", "cannot decode 'interval': missing unit in duration \"10\""},
      {"section:\n  disabled: maybe\n", "", "",
       "cannot decode 'section.disabled': parsing \"maybe\": invalid syntax"},
      {"items:\n  - name: a\n  - size: x\n", "", "",
       "cannot decode 'items[1].size': parsing \"x\": invalid syntax"},
      {"section:\n  host: h\n", "SVC_SECTION", "text",
       "cannot decode 'section': expected a mapping, got a text"},
      {"label: [a]\n", "", "", "cannot decode 'label': expected a text, got a list"},
      {"section: [a]\n", "", "", "cannot decode 'section': expected a mapping, got a list"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that its lifetime is a single case.
    ScopedEnv env;
    if (!c.env_name.empty()) env.Set(c.env_name, c.env_value);
    auto record = LoadText(c.yaml);
    ASSERT_FALSE(record) << c.yaml;
    EXPECT_EQ(record.error().Text(), c.error);
  }
}

TEST_F(LoaderTest, FileErrors) {
  // The error begins with "stat" because LoadTree checks the path before it tries to read the
  // file.
  auto missing = Load<Record>("svc", (dir_.Path() / "missing.yml").string(), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "stat " + (dir_.Path() / "missing.yml").string() + ": no such file or directory");

  auto list = LoadText("- a\n- b\n");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Text(),
            dir_.Path().string() + "/svc.yml: yaml: the top level is a list, not a mapping");

  // The parser reports both lines, and LoadTree puts the file path in front.
  auto duplicate = LoadText("label: a\nlabel: b\n");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().Text(),
            dir_.Path().string() + "/svc.yml: yaml: line 2: mapping key \"label\" already defined at line 1");
}

TEST_F(LoaderTest, MissingFileFailsEvenWithEverythingInTheEnvironment) {
  env_.Set("SVC_SECTION_HOST", "h").Set("SVC_SECTION_PORT", "1");
  // Only the program name is given, so the path falls back to the default seen in the expected
  // error. The test relies on that file not existing on the machine.
  std::vector<std::string_view> args = {"svc"};
  auto record = LoadForService<Record>("svc", args, nullptr);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().Text(), "stat /etc/zant/svc.yml: no such file or directory");
}

}  // namespace
}  // namespace platform::config
