/*
 * Maps a document type code to its fixed name in the gateway's documents.
 */
#include "platform/vx/messages/message_type.hpp"

namespace platform::vx::messages {

std::string_view MessageTypeText(MessageType type) {
  switch (type) {
    case kTypeMeasurements:
      return "TrainSystemsMonitoringDataMeasurements";
    case kTypeCounters:
      return "TrainSystemsMonitoringDataPerformanceCounters";
    case kTypeEvents:
      return "TrainSystemsMonitoringDataConditionMonitoringEvents";
    case kTypeOpenEvents:
      return "TrainSystemsMonitoringDataOpenEvents";
    // Leaves the switch to share the empty text below with codes that match no case.
    case kTypeUnknown:
      break;
  }
  return "";
}

}  // namespace platform::vx::messages
