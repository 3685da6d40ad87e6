#pragma once
// Refuses threads as a system out of tasks or of address space for a stack does: while a RefusedThreads
// lives, the next `count` pthread_create calls made on the thread that made it fail with EAGAIN (what
// std::thread throws as std::system_error). Other threads' calls, and every call once it is gone, go on
// to the real one (through a sanitizer's interceptor where there is one, so it still sees every thread).
namespace testsupport {

class RefusedThreads {
  public:
    explicit RefusedThreads(int count = 1);
    ~RefusedThreads();
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

    // How many were refused so far.
    int refused() const;
};

}  // namespace testsupport
