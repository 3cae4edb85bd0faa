/*
 * Checks how YAML text becomes typed nodes, first single plain scalars through ResolvePlainScalar,
 * then whole documents through ParseYaml. The document tests read the result as a tree in which
 * mapping members keep their order, and a failed parse yields an error whose text names the line.
 * ParseYaml results are asserted to be a success or a failure before the node or the error in them
 * is read.
 */
#include "platform/config/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace platform::config {
namespace {

TEST(ResolvePlainScalarTest, FollowsTheCoreSchema) {
  struct Case {
    std::string text;
    Node::Kind kind;
    Node::Type type;
  };
  const Case cases[] = {
      {"", Node::Kind::kNull, Node::Type::kText},
      {"~", Node::Kind::kNull, Node::Type::kText},
      {"Null", Node::Kind::kNull, Node::Type::kText},
      {"true", Node::Kind::kScalar, Node::Type::kBool},
      {"FALSE", Node::Kind::kScalar, Node::Type::kBool},
      {"yes", Node::Kind::kScalar, Node::Type::kText},
      {"on", Node::Kind::kScalar, Node::Type::kText},
      {"10", Node::Kind::kScalar, Node::Type::kInt},
      {"-0x1F", Node::Kind::kScalar, Node::Type::kInt},
      {"1_000", Node::Kind::kScalar, Node::Type::kInt},
      {"0o17", Node::Kind::kScalar, Node::Type::kInt},
      {"18446744073709551615", Node::Kind::kScalar, Node::Type::kUint},
      {"1.5", Node::Kind::kScalar, Node::Type::kFloat},
      {"1e3", Node::Kind::kScalar, Node::Type::kFloat},
      {".inf", Node::Kind::kScalar, Node::Type::kFloat},
      {"10s", Node::Kind::kScalar, Node::Type::kText},
      {"1.2.3", Node::Kind::kScalar, Node::Type::kText},
      {"127.0.0.1", Node::Kind::kScalar, Node::Type::kText},
  };
  for (const Case& c : cases) {
    const Node node = ResolvePlainScalar(c.text);
    EXPECT_EQ(node.kind, c.kind) << c.text;
    // The type is compared for scalars only, so the kText in the null rows is a filler.
    if (node.kind == Node::Kind::kScalar) {
      EXPECT_EQ(node.type, c.type) << c.text;
    }
    // The source text is kept whatever the kind: "~" stays "~" and "1_000" keeps its underscore.
    EXPECT_EQ(node.text, c.text);
  }
  // 0x1F is 16 + 15 = 31, and the sign in front makes it -31.
  EXPECT_EQ(ResolvePlainScalar("-0x1F").int_value, -31);
  EXPECT_EQ(ResolvePlainScalar("1_000").int_value, 1000);
  // A leading zero selects base 8: 010 is 1 * 8 + 0 = 8, not ten.
  EXPECT_EQ(ResolvePlainScalar("010").int_value, 8);
  EXPECT_TRUE(std::isinf(ResolvePlainScalar("-.Inf").float_value));
}

TEST(ParseYamlTest, QuotedScalarsStayText) {
  // Quotes and the !!str tag keep as text what would resolve to an int or a bool if plain; the
  // bare 10 is the contrast.
  auto node = ParseYaml("a: \"10\"\nb: 'true'\nc: 10\nd: !!str 5\n");
  ASSERT_TRUE(node) << node.error().Text();
  EXPECT_EQ(node->Find("a")->type, Node::Type::kText);
  EXPECT_EQ(node->Find("b")->type, Node::Type::kText);
  EXPECT_EQ(node->Find("c")->type, Node::Type::kInt);
  EXPECT_EQ(node->Find("d")->type, Node::Type::kText);
}

TEST(ParseYamlTest, KeepsStructureAndOrder) {
  // z is written before a, so members sorted by key would fail the index checks below.
  auto node = ParseYaml("z: 1\na:\n  - x\n  - {k: v}\nm:\n");
  ASSERT_TRUE(node) << node.error().Text();
  ASSERT_EQ(node->members.size(), 3u);
  EXPECT_EQ(node->members[0].first, "z");
  EXPECT_EQ(node->members[1].second.kind, Node::Kind::kSequence);
  EXPECT_EQ(node->members[1].second.items[1].Find("k")->text, "v");
  EXPECT_EQ(node->members[2].second.kind, Node::Kind::kNull);
}

TEST(ParseYamlTest, EmptyDocumentIsNull) {
  for (const char* text : {"", "\n", "# only a comment\n", "~\n"}) {
    auto node = ParseYaml(text);
    ASSERT_TRUE(node) << text;
    EXPECT_EQ(node->kind, Node::Kind::kNull) << text;
  }
}

TEST(ParseYamlTest, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Lines count from 1, and a duplicate is reported with both places; the second row shows that
  // nested mappings are checked too.
  const Case cases[] = {
      {"a: 1\nb: 2\na: 3\n", "yaml: line 3: mapping key \"a\" already defined at line 1"},
      {"s:\n  x: 1\n  x: 2\n", "yaml: line 3: mapping key \"x\" already defined at line 2"},
      {"[1]: x\n", "yaml: line 1: mapping key is not a scalar"},
  };
  for (const Case& c : cases) {
    auto node = ParseYaml(c.text);
    ASSERT_FALSE(node) << c.text;
    EXPECT_EQ(node.error().Text(), c.error);
  }
  auto malformed = ParseYaml("a: [1, 2\nb: 3\n");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().Text().starts_with("yaml: line ")) << malformed.error().Text();
}

}  // namespace
}  // namespace platform::config
