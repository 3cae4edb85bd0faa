// UniqueFd: the one owner of a file descriptor, closed when the owner goes. Movable, not copyable; -1 is
// the empty value.
//
// Not synchronised: one thread at a time uses an instance (the descriptor itself may be shared with the
// kernel's other users as usual).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }

  // Closes the descriptor held (if any) and holds `fd`.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  // Closes the descriptor and returns the error of close(2) as an errno value, 0 on success: for files
  // whose last write errors may only show on close.
  int Close() {
    const int result = fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform::base
