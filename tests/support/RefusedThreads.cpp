#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <utility>

#include "platform/base/Log.h"
#include "tests/support/TestSupport.h"

static thread_local bool tRefuse = false;

// A sanitizer's runtime defines pthread_create as a weak alias of its interceptor, which this one replaces:
// the rest go on through the interceptor where there is one, so the sanitizer still sees every thread.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    static void* const interceptor = dlsym(RTLD_DEFAULT, "__interceptor_pthread_create");
    static const auto real = reinterpret_cast<decltype(&pthread_create)>(
        interceptor ? interceptor : dlsym(RTLD_NEXT, "pthread_create"));
    if (std::exchange(tRefuse, false)) return EAGAIN;
    return real(thread, attributes, start, argument);
}

size_t testsupport::refusingAThread(const std::function<void()>& work) {
    plat::LogCapture log;
    tRefuse = true;
    work();
    tRefuse = false;
    return log.lines().size();
}
