#include "platform/amqp/container_id.hpp"

#include <random>
#include <string_view>

namespace platform::amqp {

std::string NewContainerId() {
  constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr std::size_t kLength = 40;
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string id(kLength, ' ');
  for (char& c : id) c = kAlphabet[pick(generator)];
  return id;
}

}  // namespace platform::amqp
