#pragma once
// A file descriptor owned by one object and closed when it goes; it can be handed on
// (moved or taken) but not copied. POSIX only.
#include <unistd.h>

#include <utility>

namespace quilvane::platform {

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.take()) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd& operator=(UniqueFd&&) = delete;
    int get() const noexcept { return fd_; }
    // Hands the descriptor to the caller, who closes it; -1 is left behind.
    int take() noexcept { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

}  // namespace quilvane::platform
