/*
 * Keeps a per-thread chain of WriteFailures scopes: each constructor makes itself the current one
 * and remembers the outer, each destructor puts the outer back, and reportWriteFailure formats a
 * line and hands it to the innermost scope.
 */
#include "platform/base/WriteFailures.h"

#include <cstdarg>
#include <cstdio>

#include "platform/base/Log.h"

namespace plat {

namespace {
thread_local WriteFailures* tCurrentFailures = nullptr;
}  // namespace

WriteFailures::WriteFailures() : outer_(tCurrentFailures) {
    tCurrentFailures = this;
}

WriteFailures::~WriteFailures() {
    tCurrentFailures = outer_;
}

void reportWriteFailure(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // A formatted line longer than the buffer is cut at 1023 characters.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    WriteFailures* failures = tCurrentFailures;
    if (!failures) {
        logLine(LogLevel::Error, line);
        return;
    }
    // Only the first failure's line is stored; every later one only raises the count.
    if (failures->count_++ == 0) failures->first_ = line;
}

}  // namespace plat
