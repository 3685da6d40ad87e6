// Every test program and every benchmark program, and every program it starts, gets the user's home and XDG
// folders in a temporary folder of its own, removed when the program ends. A program started by one of them
// keeps the folder it was given. This runs before any other initialisation of the program, some of which
// reads them (the start-up home, for one). Plain C: no C++ object is made yet.
#include "tests/support/OwnHome.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kOwnHome = "POTEMARU_TEST_HOME";
char ownHome[4096];
bool madeHere = false;

__attribute__((constructor(101))) void useOwnHome() {
    if (const char* given = getenv(kOwnHome); given && *given) return;
    const char* tmp = getenv("TMPDIR");
    snprintf(ownHome, sizeof ownHome, "%s/potemaru-own-home-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(ownHome)) {
        perror("cannot make the program's own home folder");
        _Exit(2);
    }
    madeHere = true;
    char path[sizeof ownHome + 32];
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {{"HOME", "home"},
                   {"XDG_DATA_HOME", "data"},
                   {"XDG_CONFIG_HOME", "config"},
                   {"XDG_CACHE_HOME", "cache"},
                   {"XDG_STATE_HOME", "state"},
                   {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& f : folders) {
        snprintf(path, sizeof path, "%s/%s", ownHome, f.folder);
        mkdir(path, 0700);
        setenv(f.variable, path, 1);
    }
    setenv(kOwnHome, ownHome, 1);
}

__attribute__((destructor(101))) void removeAtExit() {
    testsupport::removeOwnHome();
}

}  // namespace

void testsupport::removeOwnHome() {
    if (!madeHere) return;
    madeHere = false;
    std::error_code ec;
    std::filesystem::remove_all(ownHome, ec);
}
