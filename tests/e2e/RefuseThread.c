// Preloaded into the game: refuses its Nth std::thread (N in POTEMARU_TEST_REFUSE_THREAD) with EAGAIN, as a
// system out of tasks does. The rest, and threads libraries start on their own (the GL driver's), go on to
// the next pthread_create (a sanitizer's, then the C library's).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

// Whether one of the few frames above is in the C++ library: a std::thread, directly or through a sanitizer.
static int fromStdThread(void) {
    void* frames[6];
    Dl_info info;
    for (int i = 1, n = backtrace(frames, 6); i < n; ++i)
        if (dladdr(frames[i], &info) && info.dli_fname && strstr(info.dli_fname, "libstdc++")) return 1;
    return 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    static int count;
    static __typeof__(pthread_create)* next;
    if (!next) next = (__typeof__(next))dlsym(RTLD_NEXT, "pthread_create");
    const char* nth = getenv("POTEMARU_TEST_REFUSE_THREAD");
    if (nth && fromStdThread() && __atomic_add_fetch(&count, 1, __ATOMIC_SEQ_CST) == atoi(nth)) return EAGAIN;
    return next(thread, attributes, start, argument);
}
