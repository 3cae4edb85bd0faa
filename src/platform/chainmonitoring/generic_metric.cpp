#include "platform/chainmonitoring/generic_metric.hpp"

#include <cstdio>
#include <limits>
#include <utility>

#include "platform/chainmonitoring/name.hpp"

namespace platform::chainmonitoring {
namespace {

constexpr std::string_view kInvalidTitle = "invalid title, contains spaces or special characters";

// Counts and totals: decimal digits.
std::string ValueText(std::uint64_t value) { return std::to_string(value); }

// Floating-point values: fixed-point with exactly one decimal, as printf's "%.1f" writes it.
std::string ValueText(double value) {
  char small[64];
  const int length = std::snprintf(small, sizeof small, "%.1f", value);
  if (length < 0) return {};
  if (static_cast<std::size_t>(length) < sizeof small)
    return std::string(small, static_cast<std::size_t>(length));
  std::string large(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(large.data(), large.size(), "%.1f", value);
  large.resize(static_cast<std::size_t>(length));
  return large;
}

bool ValidNames(const std::string& title, const std::string& subtitle) {
  return IsValidName(title) && (subtitle.empty() || IsValidName(subtitle));
}

}  // namespace

template <class T>
GenericMetric<T>::GenericMetric(std::string check, std::string title, std::string subtitle,
                                MetricType metric_type, T threshold)
    : check_(std::move(check)),
      title_(std::move(title)),
      subtitle_(std::move(subtitle)),
      metric_type_(metric_type),
      threshold_(threshold) {}

template <class T>
std::vector<std::string> GenericMetric<T>::GetIdentifier() const {
  std::vector<std::string> identifier{check_, title_};
  if (!subtitle_.empty()) identifier.push_back(subtitle_);
  return identifier;
}

template <class T>
std::string GenericMetric<T>::GetTitle() const {
  if (subtitle_.empty()) return title_;
  return title_ + "," + subtitle_;
}

template <class T>
GenericMetric<T>& GenericMetric<T>::WithUnit(Unit unit) {
  base::MutexLock guard(lock_);
  if (unit_ == kNoUnit) unit_ = unit;
  return *this;
}

template <class T>
void GenericMetric<T>::SetRateUnitOnce(UnitRate rate) {
  base::MutexLock guard(lock_);
  if (rate_ == kNoRate) rate_ = rate;
}

template <class T>
std::string GenericMetric<T>::GetTypeUnit() const {
  Unit unit;
  UnitRate rate;
  {
    base::MutexLock guard(lock_);
    unit = unit_;
    rate = rate_;
  }
  std::string token = IsMulti() ? "multi," : "";
  token += MetricTypeText(metric_type_);
  if (metric_type_ != kMetricGauge && metric_type_ != kMetricRate) return token;
  const bool has_rate_unit = metric_type_ == kMetricRate && rate != kNoRate;
  if (unit != kNoUnit || has_rate_unit) {
    token += ':';
    token += UnitText(unit);
  }
  if (has_rate_unit) token += UnitRateText(rate);
  return token;
}

template <class T>
std::vector<std::string> GenericMetric<T>::GetLineData() const {
  // Acquire pairs with the writers' release: the value loaded below is at least the one that set the flag.
  if (!value_set_.load(std::memory_order_acquire)) return {};
  std::string line = check_;
  line += ' ';
  line += GetTypeUnit();
  line += ' ';
  line += GetTitle();
  line += ' ';
  line += ValueText(Load());
  if (threshold_ != T{}) {
    line += ' ';
    line += ValueText(threshold_);
  }
  return {std::move(line)};
}

template class GenericMetric<std::uint64_t>;
template class GenericMetric<double>;

Rate::Rate(std::string check, std::string title, std::string subtitle)
    : GenericMetric(std::move(check), std::move(title), std::move(subtitle), kMetricRate) {}

void Rate::IncrementBy(std::int64_t n) {
  if (n < 0) return;
  const auto add = static_cast<std::uint64_t>(n);
  std::uint64_t current = value_.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    next = current > std::numeric_limits<std::uint64_t>::max() - add ? 0 : current + add;
  } while (!value_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  MarkSet();
}

SimpleMetric::SimpleMetric(std::string check, std::string title, std::string subtitle, MetricType metric_type)
    : GenericMetric(std::move(check), std::move(title), std::move(subtitle), metric_type) {}

base::Result<std::unique_ptr<Rate>> NewRate(std::string check, std::string title, std::string subtitle) {
  if (!ValidNames(title, subtitle)) return base::Fail(std::string(kInvalidTitle));
  return std::make_unique<Rate>(std::move(check), std::move(title), std::move(subtitle));
}

base::Result<std::unique_ptr<SimpleMetric>> NewSimpleMetric(std::string check, std::string title,
                                                            std::string subtitle, MetricType metric_type) {
  if (!ValidNames(title, subtitle)) return base::Fail(std::string(kInvalidTitle));
  return std::make_unique<SimpleMetric>(std::move(check), std::move(title), std::move(subtitle), metric_type);
}

}  // namespace platform::chainmonitoring
