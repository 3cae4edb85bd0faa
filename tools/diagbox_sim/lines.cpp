/*
 * Formats simulated records as text lines and generates the values that fill them. The Append
 * functions add to the end of the caller's string, so a block of lines builds up in one buffer;
 * some end the line themselves, others leave that to the caller. EventModel keeps one slot per
 * identifier, filled while the event is open, and Next, Seed and OpenEvents work on these slots
 * under its mutex.
 */
#include "diagbox_sim/lines.hpp"

#include <fmt/format.h>

#include <chrono>
#include <iterator>

namespace diagbox_sim {

namespace {

// Around Utrecht Centraal, drifting a little with every step.
constexpr double kLatitude = 52.0894;
constexpr double kLongitude = 5.1100;

}  // namespace

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void AppendVariableLine(std::string& out, std::string_view name, std::string_view value, std::int64_t ms) {
  fmt::format_to(std::back_inserter(out), "{},{},{}", name, value, ms);
}

void AppendEventLine(std::string& out, const EventRecord& event) {
  auto it = std::back_inserter(out);
  fmt::format_to(it, "{},{},", event.id, event.start_ms);
  // An open event leaves the field empty but keeps its commas, so the line still has 8 fields.
  if (event.close_ms) fmt::format_to(it, "{}", *event.close_ms);
  fmt::format_to(it, ",{:.5f},{:.5f},x,{:.1f},{}", event.latitude, event.longitude, event.speed,
                 event.sequence);
}

std::size_t AppendEventBlock(std::string& out, const EventRecord& event, int context_lines) {
  AppendEventLine(out, event);
  out += '\n';
  std::size_t lines = 1;
  if (!event.close_ms) {
    for (int i = 0; i < context_lines; ++i) {
      AppendVariableLine(
          out, fmt::format("DB_VAR_{}", i),
          fmt::format("{:.1f}", static_cast<double>((event.sequence * 7 + i * 13) % 1000) / 10),
          event.start_ms);
      out += '\n';
      ++lines;
    }
  }
  out += '\n';
  // The blank line counts too: an opening event with 2 context lines gives 1 + 2 + 1 = 4.
  return lines + 1;
}

void AppendCounterLine(std::string& out, std::string_view name, std::string_view value,
                       std::string_view unit) {
  fmt::format_to(std::back_inserter(out), "{},{},{}", name, value, unit);
}

void VariableGenerator::AppendNext(std::string& out, std::int64_t now_ms) {
  // With 3 variables, step 4 is index 1 in round 1, with the value (3 + 37) / 10 = 4.0. The
  // constructor keeps count_ at 1 or more, so the division is defined.
  const std::uint64_t index = step_ % static_cast<std::uint64_t>(count_);
  const std::uint64_t round = step_ / static_cast<std::uint64_t>(count_);
  ++step_;
  // A value that moves a little every round, differently for every variable: 0.0 to 99.9.
  const double value = static_cast<double>((round * 3 + index * 37) % 1000) / 10;
  fmt::format_to(std::back_inserter(out), "DB_VAR_{},{:.1f},{}\n", index, value, now_ms);
}

EventRecord EventModel::Next(std::int64_t now_ms) {
  platform::base::MutexLock lock(mutex_);
  const std::uint64_t step = step_++;
  std::optional<EventRecord>& slot = open_[step % kEventIds];
  EventRecord event;
  // In a model that was not seeded, step 8 comes back to slot 0 and closes what step 0 opened,
  // keeping its start time, position and speed.
  if (slot) {
    event = *slot;
    event.close_ms = now_ms;
    slot.reset();
  } else {
    event.id = fmt::format("SIM_EVENT_{}", step % kEventIds + 1);
    event.start_ms = now_ms;
    event.latitude = kLatitude + static_cast<double>(step % 1000) * 1e-4;
    event.longitude = kLongitude + static_cast<double>(step % 1000) * 1e-4;
    // Multiples of 7 from 0 to 154, since 161 is 23 x 7.
    event.speed = static_cast<double>(step * 7 % 161);
  }
  event.sequence = ++sequence_;
  if (!event.close_ms) slot = event;
  return event;
}

void EventModel::Seed(int count, std::int64_t now_ms) {
  platform::base::MutexLock lock(mutex_);
  // Counts above kEventIds stop at the last slot. step_ and sequence_ stay untouched: after
  // Seed(3) on a new model, the first Next closes SIM_EVENT_1 with sequence 1.
  for (int i = 0; i < count && i < kEventIds; ++i) {
    EventRecord event;
    event.id = fmt::format("SIM_EVENT_{}", i + 1);
    event.start_ms = now_ms;
    event.latitude = kLatitude;
    event.longitude = kLongitude;
    open_[static_cast<std::size_t>(i)] = event;
  }
}

std::vector<EventRecord> EventModel::OpenEvents() const {
  platform::base::MutexLock lock(mutex_);
  std::vector<EventRecord> events;
  for (const auto& slot : open_) {
    if (slot) events.push_back(*slot);
  }
  return events;
}

}  // namespace diagbox_sim
