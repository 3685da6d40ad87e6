#include "tests/support/RefusedThreads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

namespace {

thread_local int tToRefuse = 0;
thread_local int tRefused = 0;

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// A sanitizer's runtime in the program defines pthread_create as a weak alias of its interceptor, which
// this one replaces: the interceptor, where there is one, then sets the thread up for the sanitizer.
Create realCreate() {
    static const Create real = [] {
        if (void* interceptor = dlsym(RTLD_DEFAULT, "__interceptor_pthread_create"))
            return reinterpret_cast<Create>(interceptor);
        return reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    }();
    return real;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    if (tToRefuse > 0) {
        --tToRefuse;
        ++tRefused;
        return EAGAIN;
    }
    return realCreate()(thread, attributes, start, argument);
}

namespace testsupport {

RefusedThreads::RefusedThreads(int count) {
    tToRefuse = count;
    tRefused = 0;
}

RefusedThreads::~RefusedThreads() {
    tToRefuse = 0;
}

int RefusedThreads::refused() const {
    return tRefused;
}

}  // namespace testsupport
