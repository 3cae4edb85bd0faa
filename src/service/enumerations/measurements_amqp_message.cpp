/*
 * Packs one enumeration file's value list into a root map, makes that map the sole element of the
 * body and hands the body and the envelope fields to outputs::BuildAmqpMessage, whose result is
 * returned as it comes. The same update time goes into the map and into the envelope, so the two
 * cannot disagree.
 */
#include "service/enumerations/measurements_amqp_message.hpp"

#include <utility>

#include "platform/amqp/builders/enumeration_builder.hpp"
#include "service/outputs/amqp_message.hpp"
#include "service/outputs/names.hpp"

namespace qel::enumerations {

namespace amqp = platform::amqp;

namespace {

using outputs::kServiceName;

}  // namespace

platform::base::Result<amqp::Message> PrepareMeasurementsAmqpMessage(
    std::string address, const platform::base::Time& update_time, amqp::List values,
    const amqp::enumeration_files::EnumerationV1& file, std::int64_t sequence_number,
    std::string_view rolling_stock_number) {
  // Named builders, so that Build moves the (possibly long) value list out instead of copying it.
  amqp::builders::EnumerationBuilder root;
  // The list arrives by value and is moved on, so a caller that needs it afterwards has to pass a
  // copy.
  root.WithEnumeration(file.header.identifier)
      .WithCreatedTimestamp(update_time)
      .WithMeasurements(std::move(values));
  amqp::builders::MeasurementMessageBuilder body;
  body.AddEnumeration(std::move(root).Build());
  return outputs::BuildAmqpMessage({.address = std::move(address),
                                    .created = update_time,
                                    .generated_by = std::string(kServiceName),
                                    .sequence = sequence_number,
                                    .rolling_stock_number = std::string(rolling_stock_number)},
                                   std::move(body).Build());
}

}  // namespace qel::enumerations
