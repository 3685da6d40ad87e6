// Preloaded into the game by the end-to-end tests: refuses the Nth thread the program starts with
// std::thread (N from POTEMARU_TEST_REFUSE_THREAD), as a system out of tasks or of address space for a
// stack does (EAGAIN); every other pthread_create goes on to the next one (a sanitizer's, then the C
// library's). Threads that libraries start on their own (the GL driver's) are not counted.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

typedef int (*Create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static int count;

// Whether one of the few frames above this call is in the C++ library: the caller is a std::thread,
// directly or through a sanitizer's interceptor.
static int fromStdThread(void) {
    void* frames[6];
    const int n = backtrace(frames, 6);
    for (int i = 1; i < n; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) && info.dli_fname && strstr(info.dli_fname, "libstdc++")) return 1;
    }
    return 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    static Create next;
    if (!next) next = (Create)dlsym(RTLD_NEXT, "pthread_create");
    const char* nth = getenv("POTEMARU_TEST_REFUSE_THREAD");
    if (nth && fromStdThread() && __atomic_add_fetch(&count, 1, __ATOMIC_SEQ_CST) == atoi(nth)) return EAGAIN;
    return next(thread, attributes, start, argument);
}
