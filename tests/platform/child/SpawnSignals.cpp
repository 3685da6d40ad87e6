// Prints the signals it was started with ignored ("Started" and its SigIgn line), holds the quits back and
// takes them on their own thread (as the game does), prints those it ignores then ("Installed"), ignores
// SIGPIPE (as the web engine's socket library leaves it; not with the argument "as-started"), then starts
// `grep Sig /proc/self/status` three times, through posix_spawn, through fork and exec, and through
// posix_spawn with the child's mask (the quits held back) and defaults (the quits alone) set by the caller:
// each child prints the signals it began with. Last, the browser of Application::openURL (a stand-in
// xdg-open in a folder of its own on PATH) prints its own.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/runloop/QuitSignals.h"
#include "platform/runloop/Thread.h"
#include "platform/ui/Application.h"

extern char** environ;

static void printIgnored(const char* when) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigIgn:", 0) == 0) std::cout << when << line << std::endl;
}

// The browser runs detached: its lines are waited for in the file it writes last.
static bool printBrowsersSignals() {
    char folder[] = "/tmp/potemaru-spawn-signals-XXXXXX";
    if (!mkdtemp(folder)) return false;
    const std::filesystem::path bin = folder, out = bin / "xdg-open.out";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n/bin/grep '^Sig' /proc/self/status >\"$0.part\" && "
                                       "/bin/mv \"$0.part\" \"$0.out\"\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    plat::Application app;
    app.setOpensURLsOnDesktop(true);
    bool printed = false;
    if (app.openURL("https://video.example.com/x")) {
        const auto cap = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < cap) usleep(10000);
        std::ifstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::cout << line << std::endl;
            printed = true;
        }
    }
    std::filesystem::remove_all(bin);
    return printed;
}

int main(int argc, char** args) {
    printIgnored("Started");
    plat::Thread::holdQuitsBack();
    plat::QuitSignals::install([](int) {}, 10, 60, "", "");
    printIgnored("Installed");
    if (argc < 2 || std::string(args[1]) != "as-started") std::signal(SIGPIPE, SIG_IGN);
    char grep[] = "grep", pattern[] = "^Sig", file[] = "/proc/self/status";
    char* argv[] = {grep, pattern, file, nullptr};
    pid_t spawned = -1;
    if (posix_spawnp(&spawned, "grep", nullptr, nullptr, argv, environ) != 0) return 2;
    waitpid(spawned, nullptr, 0);
    const pid_t forked = fork();
    if (forked == 0) {
        execvp("grep", argv);
        _exit(127);
    }
    waitpid(forked, nullptr, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    const sigset_t quits = plat::QuitSignals::set();
    posix_spawnattr_setsigmask(&attributes, &quits);
    posix_spawnattr_setsigdefault(&attributes, &quits);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawnp(&spawned, "grep", nullptr, &attributes, argv, environ) != 0) return 2;
    posix_spawnattr_destroy(&attributes);
    waitpid(spawned, nullptr, 0);
    if (!printBrowsersSignals()) return 3;
    plat::QuitSignals::stopWatching();
    return 0;
}
