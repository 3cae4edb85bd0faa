/*
 * Checks the parser and the address builder together: each template is parsed and then either
 * filled in for a sample train or compared by its exact error text. The last test goes through
 * Config instead, to show that its validation passes the template's error on unchanged.
 */
#include "platform/amqp/address_template.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/amqp/config.hpp"

namespace platform::amqp {
namespace {

// Pins the default address literally, so a change to the default template shows up here as a
// changed target.
TEST(AddressTemplateTest, TheDefaultIsTheServicesOwnForm) {
  const AddressTemplate addresses;
  EXPECT_EQ(addresses.For("1234", "events"), "pubsub/zant/toshore/1234/qel/events/v1");
  EXPECT_EQ(addresses.Text(), kDefaultAddressTemplate);
}

TEST(AddressTemplateTest, TemplatesAndWhatTheyGive) {
  struct Case {
    std::string text;
    std::string address_or_error;  // for the train "1234" and the kind "counters"
  };
  // The valid rows cover either order, a repeated placeholder and placeholders with no text
  // between them. The failing rows also pin which fault is reported: the empty text lacks both
  // placeholders, yet only the train number is named, as it is checked first.
  const Case cases[] = {
      {"/exchange/zant/{rolling_stock_number}.qel.{kind}", "/exchange/zant/1234.qel.counters"},
      {"/queue/qel.{kind}.{rolling_stock_number}", "/queue/qel.counters.1234"},
      {"{kind}{rolling_stock_number}{kind}", "counters1234counters"},
      {"/queue/qel.{kind}", R"(invalid address_template "/queue/qel.{kind}": no {rolling_stock_number})"},
      {"{rolling_stock_number}", R"(invalid address_template "{rolling_stock_number}": no {kind})"},
      {"", R"(invalid address_template "": no {rolling_stock_number})"},
      {"q/{train}/{kind}/{rolling_stock_number}",
       R"(invalid address_template "q/{train}/{kind}/{rolling_stock_number}": unknown placeholder {train})"},
      {"q/{KIND}/{rolling_stock_number}",
       R"(invalid address_template "q/{KIND}/{rolling_stock_number}": unknown placeholder {KIND})"},
      {"q/{kind/{rolling_stock_number}",
       R"(invalid address_template "q/{kind/{rolling_stock_number}": unknown placeholder {kind/{rolling_stock_number})"},
      {"q/{kind}/{rolling_stock_number",
       R"(invalid address_template "q/{kind}/{rolling_stock_number": "{" opens a placeholder that is not closed)"},
      {"q/}{kind}/{rolling_stock_number}",
       R"(invalid address_template "q/}{kind}/{rolling_stock_number}": "}" closes no placeholder)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Result<AddressTemplate> parsed = AddressTemplate::Parse(c.text);
    // One comparison serves both outcomes, so a template that wrongly parses fails by showing its
    // address in place of the error.
    EXPECT_EQ(parsed ? parsed->For("1234", "counters") : parsed.error().Text(), c.address_or_error);
  }
}

TEST(AddressTemplateTest, TheConfigurationIsCheckedWithTheRestOfTheAmqpSection) {
  Config config;
  config.url = "amqp://broker:5672";
  // Passing here with the default template ties the later failure to address_template alone.
  EXPECT_TRUE(config.Validate());
  config.address_template = "/queue/qel";
  const base::Result<void> valid = config.Validate();
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().Text(), R"(invalid address_template "/queue/qel": no {rolling_stock_number})");
}

}  // namespace
}  // namespace platform::amqp
