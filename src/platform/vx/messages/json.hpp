// The JSON form of every gateway record, written into a base::JsonWriter. Marshal (document.hpp) uses
// these for whole documents; they are public so that a part of a document can be checked on its own.
//
// A NaN or infinite float is refused by the writer (JsonWriter::Failure); callers check the writer before
// using its text. Pure functions over the caller's writer; callable from any thread.
#pragma once

#include "platform/base/json_writer.hpp"
#include "platform/vx/messages/counters.hpp"
#include "platform/vx/messages/events.hpp"
#include "platform/vx/messages/measurements.hpp"
#include "platform/vx/messages/message_type.hpp"
#include "platform/vx/messages/open_events.hpp"
#include "platform/vx/pseudotime/pseudo_iso8601_time.hpp"

namespace platform::vx::messages {

void AppendJson(base::JsonWriter& writer, MessageType type);
void AppendJson(base::JsonWriter& writer, const pseudotime::PseudoIso8601Time& time);
void AppendJson(base::JsonWriter& writer, const Header& header);
void AppendJson(base::JsonWriter& writer, const Device& device);
void AppendJson(base::JsonWriter& writer, const Counter& counter);
void AppendJson(base::JsonWriter& writer, const Counters& counters);
void AppendJson(base::JsonWriter& writer, const CountersMessage& message);
void AppendJson(base::JsonWriter& writer, const GpsPosition& position);
void AppendJson(base::JsonWriter& writer, const Event& event);
void AppendJson(base::JsonWriter& writer, const EventsMessage& message);
void AppendJson(base::JsonWriter& writer, const Measurement& measurement);
void AppendJson(base::JsonWriter& writer, const MeasurementsMessage& message);
void AppendJson(base::JsonWriter& writer, const OpenEvent& event);
void AppendJson(base::JsonWriter& writer, const OpenEvents& open_events);
void AppendJson(base::JsonWriter& writer, const DeviceOpenEvent& device);
void AppendJson(base::JsonWriter& writer, const OpenEventsMessage& message);

}  // namespace platform::vx::messages
