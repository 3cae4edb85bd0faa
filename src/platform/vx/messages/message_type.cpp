#include "platform/vx/messages/message_type.hpp"

namespace platform::vx::messages {

std::string_view MessageTypeText(MessageType type) {
  switch (type) {
    case TypeMeasurements:
      return "TrainSystemsMonitoringDataMeasurements";
    case TypeCounters:
      return "TrainSystemsMonitoringDataPerformanceCounters";
    case TypeEvents:
      return "TrainSystemsMonitoringDataConditionMonitoringEvents";
    case TypeOpenEvents:
      return "TrainSystemsMonitoringDataOpenEvents";
    case TypeUnknown:
      break;
  }
  return "";
}

}  // namespace platform::vx::messages
