/*
 * Formats the single warning line for a refused thread, giving its name, the system's reason and
 * what goes without it.
 */
#include "platform/runloop/StartThread.h"

#include <string>

#include "platform/base/Log.h"

namespace plat {

void logRefusedThread(std::string_view name, std::string_view without, const std::system_error& error) {
    const std::string n(name), w(without);
    logWarning("No thread for %s (the system refused one: %s); %s", n.c_str(), error.code().message().c_str(),
               w.c_str());
}

}  // namespace plat
