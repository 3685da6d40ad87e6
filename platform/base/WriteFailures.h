#pragma once
// Lines of failed writes that their owner says once. While a WriteFailures lives, the failed writes made on
// its thread (an atomic write's, a capture's) say nothing themselves: the first one's line is kept in it, for
// the owner to say once within its own, and the later ones are only counted. Scopes nest: the innermost
// takes the lines.
#include <cstddef>
#include <string>

namespace plat {

class WriteFailures {
  public:
    WriteFailures();
    ~WriteFailures();
    WriteFailures(const WriteFailures&) = delete;
    WriteFailures& operator=(const WriteFailures&) = delete;

    // The first failed write's line (without the level), empty when none failed.
    const std::string& first() const { return first_; }
    size_t count() const { return count_; }

  private:
    friend void reportWriteFailure(const char* format, ...);
    WriteFailures* outer_;
    std::string first_;
    size_t count_ = 0;
};

// Says a failed write's line: to the thread's WriteFailures when one lives, else as an error in the log.
void reportWriteFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace plat
