#pragma once
// Starts a std::thread where the system may refuse one (EAGAIN: a service's or a container's limit on
// tasks, no address space left for a stack). A refusal is one log line naming the thread and what goes
// without it, never an exception: the caller gets false, the thread object stays empty (nothing to join),
// and the caller goes on without what the thread would have served.
//
//   if (!plat::startThread(worker_, "the music player", "it stays silent", [this] { run(); })) ...
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace plat {

// The line for a thread the system refused.
void logRefusedThread(std::string_view name, std::string_view without, const std::system_error& error);

template <typename Body>
bool startThread(std::thread& thread, std::string_view name, std::string_view without, Body&& body) {
    try {
        thread = std::thread(std::forward<Body>(body));
        return true;
    } catch (const std::system_error& error) {
        logRefusedThread(name, without, error);
        return false;
    }
}

}  // namespace plat
