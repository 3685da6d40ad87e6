/*
 * Flags come from a snapshot of interfaces and routes, judged by the kind of target; flags() takes
 * forced flags first, then a forced snapshot, and only then reads the system. A scheduled object
 * drains its rtnetlink socket on its loop and re-reads everything, calling back only when the
 * result differs from the last one. A registry of scheduled objects, guarded by the same mutex as
 * the forced values, lets forceFlags and forceSnapshot post a recheck to every loop.
 */
#include "platform/net/Reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/base/Lasting.h"
#include "platform/base/Log.h"

namespace plat {
namespace {

using namespace ReachabilityFlag;

// Guards the forced flags, the forced snapshot and the registry of scheduled objects.
std::mutex gMutex;
std::optional<Reachability::Flags> gForced;
// What tests gave in place of the system's interfaces and routes.
std::optional<NetworkSnapshot>& forcedSnapshot() {
    static Lasting<std::optional<NetworkSnapshot>> snapshot;
    return *snapshot;
}
// Scheduled objects and their loops, so forced flags can reach them.
std::vector<std::pair<std::weak_ptr<Reachability>, RunLoop*>>& scheduledObjects() {
    static Lasting<std::vector<std::pair<std::weak_ptr<Reachability>, RunLoop*>>> scheduled;
    return *scheduled;
}

// The word is in network byte order, like every address in a snapshot, so the two compare
// directly.
uint32_t ipv4(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

bool inNet(uint32_t address, uint32_t network, uint32_t mask) {
    return (address & mask) == (network & mask);
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const NetworkSnapshot::Interface* interfaceNamed(const NetworkSnapshot& s, const std::string& name) {
    for (const auto& i : s.interfaces)
        if (i.name == name) return &i;
    return nullptr;
}

// Any up, non-loopback interface with an address of that family counts as a local network.
bool anyLocalNetwork(const NetworkSnapshot& s, bool ipv6) {
    return std::any_of(s.interfaces.begin(), s.interfaces.end(), [&](const auto& i) {
        return i.up && !i.loopback && (ipv6 ? !i.ipv6.empty() : !i.ipv4.empty());
    });
}

// A usable route for the destination: the longest matching prefix whose interface is up.
Reachability::Flags ipv4Flags(uint32_t address, const NetworkSnapshot& s) {
    if (inNet(address, ipv4("127.0.0.0"), ipv4("255.0.0.0"))) return kReachable | kIsDirect | kIsLocalAddress;
    if (inNet(address, ipv4("169.254.0.0"), ipv4("255.255.0.0")))
        return anyLocalNetwork(s, false) ? kReachable | kIsDirect : 0;
    // The address != 0 test keeps the zero address of createForInternet from matching an
    // interface, so it is answered by the routes.
    for (const auto& i : s.interfaces)
        for (const auto& [a, m] : i.ipv4)
            if (i.up && a == address && address != 0) return kReachable | kIsDirect | kIsLocalAddress;
    const NetworkSnapshot::Route* best = nullptr;
    for (const auto& r : s.routes) {
        // For the zero address only a route whose destination masks to zero matches, in practice a
        // default route with mask 0.
        if (!r.up || !inNet(address, r.destination, r.mask)) continue;
        const auto* i = interfaceNamed(s, r.interface);
        if (!i || !i->up) continue;
        if (!best || ntohl(r.mask) > ntohl(best->mask)) best = &r;
    }
    if (!best) return 0;
    // A zero gateway means the destination is on the interface's own link, so it counts as direct.
    return best->gateway == 0 ? kReachable | kIsDirect : kReachable;
}

Reachability::Flags ipv6Flags(const uint8_t* a, const NetworkSnapshot& s) {
    static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(a, loopback, 16) == 0) return kReachable | kIsDirect | kIsLocalAddress;
    // Link-local is fe80::/10: first byte 0xfe and the top two bits of the second byte 10.
    bool linkLocal = a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
    if (linkLocal) return anyLocalNetwork(s, true) ? kReachable | kIsDirect : 0;
    // Without IPv6 routes read, a global address of an up interface is taken as a way out.
    for (const auto& i : s.interfaces) {
        if (!i.up || i.loopback) continue;
        for (const auto& text : i.ipv6)
            if (lower(text).rfind("fe80", 0) != 0) return kReachable;
    }
    return 0;
}

}  // namespace

NetworkSnapshot NetworkSnapshot::read() {
    NetworkSnapshot s;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
            // getifaddrs gives one entry per address, so entries are merged by name; up and
            // loopback come from the first entry of each name.
            auto it = std::find_if(s.interfaces.begin(), s.interfaces.end(),
                                   [&](const Interface& i) { return i.name == ifa->ifa_name; });
            if (it == s.interfaces.end()) {
                Interface i;
                i.name = ifa->ifa_name;
                i.up = (ifa->ifa_flags & IFF_UP) && (ifa->ifa_flags & IFF_RUNNING);
                i.loopback = ifa->ifa_flags & IFF_LOOPBACK;
                s.interfaces.push_back(i);
                it = s.interfaces.end() - 1;
            }
            // An entry without an address still records its interface, which can then be up with
            // no addresses.
            if (!ifa->ifa_addr) continue;
            if (ifa->ifa_addr->sa_family == AF_INET) {
                uint32_t a = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr;
                uint32_t m = ifa->ifa_netmask
                                 ? reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr.s_addr
                                 : 0xffffffffu;
                it->ipv4.emplace_back(a, m);
            } else if (ifa->ifa_addr->sa_family == AF_INET6) {
                char text[INET6_ADDRSTRLEN] = {};
                inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr, text,
                          sizeof text);
                it->ipv6.emplace_back(text);
            }
        }
        freeifaddrs(list);
    }
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // the column names
    while (std::getline(routes, line)) {
        std::istringstream in(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
        // A line with fewer than eight fields is skipped rather than read with missing columns.
        if (!(in >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        // The file prints each address as the hex of its in-memory (network order) word.
        Route r;
        r.interface = iface;
        r.destination = static_cast<uint32_t>(std::strtoul(dest.c_str(), nullptr, 16));
        r.gateway = static_cast<uint32_t>(std::strtoul(gateway.c_str(), nullptr, 16));
        r.mask = static_cast<uint32_t>(std::strtoul(mask.c_str(), nullptr, 16));
        // The flags column is hex too; only RTF_UP is kept.
        r.up = std::strtoul(flags.c_str(), nullptr, 16) & RTF_UP;
        s.routes.push_back(r);
    }
    return s;
}

std::shared_ptr<Reachability> Reachability::createWithName(const std::string& host) {
    if (host.empty()) return nullptr;
    in_addr a4{};
    in6_addr a6{};
    std::shared_ptr<Reachability> r(new Reachability());
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        r->kind_ = Kind::IPv4;
        r->ipv4_ = a4.s_addr;
    } else if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
        r->kind_ = Kind::IPv6;
        std::memcpy(r->ipv6_, &a6, 16);
    } else {
        r->kind_ = Kind::Name;
        // Lowercased and stripped of one trailing dot, so "LocalHost." matches "localhost".
        r->host_ = lower(host);
        if (!r->host_.empty() && r->host_.back() == '.') r->host_.pop_back();
    }
    return r;
}

std::shared_ptr<Reachability> Reachability::createWithAddress(const sockaddr* address) {
    if (!address) return nullptr;
    std::shared_ptr<Reachability> r(new Reachability());
    if (address->sa_family == AF_INET) {
        r->kind_ = Kind::IPv4;
        r->ipv4_ = reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
    } else if (address->sa_family == AF_INET6) {
        r->kind_ = Kind::IPv6;
        std::memcpy(r->ipv6_, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    } else {
        return nullptr;
    }
    return r;
}

std::shared_ptr<Reachability> Reachability::createForInternet() {
    // The zero address is matched only by routes, so the answer is whether a default route exists
    // on an up interface.
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    return createWithAddress(reinterpret_cast<const sockaddr*>(&zero));
}

std::shared_ptr<Reachability> Reachability::createForLinkLocal() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // ipv4Flags answers this address by whether any up, non-loopback interface has an IPv4
    // address, not by routes.
    a.sin_addr.s_addr = ipv4("169.254.0.0");
    return createWithAddress(reinterpret_cast<const sockaddr*>(&a));
}

Reachability::~Reachability() {
    // The registry holds only a weak pointer, which has already expired here;
    // unscheduleFromRunLoop removes the entry through its expired-entry test.
    unscheduleFromRunLoop();
}

Reachability::Flags Reachability::flagsFor(const NetworkSnapshot& snapshot) const {
    switch (kind_) {
        case Kind::IPv4:
            return ipv4Flags(ipv4_, snapshot);
        case Kind::IPv6:
            return ipv6Flags(ipv6_, snapshot);
        case Kind::Name:
            if (host_ == "localhost" || endsWith(host_, ".localhost"))
                return kReachable | kIsDirect | kIsLocalAddress;
            if (host_ == "invalid" || endsWith(host_, ".invalid")) return 0;  // such names never resolve
            // A name is answered like the zero address, less kIsDirect: with a default route
            // through a gateway this gives kReachable alone.
            return ipv4Flags(0, snapshot) & ~kIsDirect;
    }
    return 0;
}

std::optional<Reachability::Flags> Reachability::flags() const {
    std::optional<NetworkSnapshot> snapshot;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The forced snapshot is copied under the lock, so reading the system or computing the
        // flags never holds the mutex.
        if (gForced) return gForced;
        snapshot = forcedSnapshot();
    }
    return flagsFor(snapshot ? *snapshot : NetworkSnapshot::read());
}

void Reachability::setCallback(Callback callback) {
    callback_ = std::move(callback);
}

bool Reachability::scheduleWithRunLoop(RunLoop& loop) {
    if (loop_) return false;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        logError("Reachability: no rtnetlink socket: %s", std::strerror(errno));
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Link changes and address and route changes of both families wake the watch.
    local.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        logError("Reachability: cannot listen for network changes: %s", std::strerror(errno));
        close(fd);
        return false;
    }
    netlinkFd_ = fd;
    loop_ = &loop;
    // The flags are taken before the watch starts, so the first callback comes only on a later
    // change.
    last_ = flags();
    // The create functions always hand out a shared_ptr, so weak_from_this has an owner; the watch
    // holds only a weak pointer, so it does not keep the object alive.
    std::weak_ptr<Reachability> weak = weak_from_this();
    watch_ = loop.watchFd(fd, RunLoop::kReadable, [weak](int fd, unsigned) {
        char buffer[8192];
        // The socket is non-blocking, so this drains every queued message and stops at EAGAIN;
        // their contents are ignored because everything is re-read.
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        if (auto self = weak.lock()) self->recheck();
    });
    std::lock_guard<std::mutex> lock(gMutex);
    scheduledObjects().emplace_back(weak, &loop);
    return true;
}

void Reachability::unscheduleFromRunLoop() {
    if (!loop_) return;
    // The watch is removed before the descriptor is closed, so the loop never polls a closed
    // descriptor.
    loop_->unwatchFd(watch_);
    close(netlinkFd_);
    netlinkFd_ = -1;
    watch_ = 0;
    loop_ = nullptr;
    std::lock_guard<std::mutex> lock(gMutex);
    auto& scheduled = scheduledObjects();
    scheduled.erase(std::remove_if(scheduled.begin(), scheduled.end(),
                                   [this](const auto& entry) {
                                       auto p = entry.first.lock();
                                       // Expired entries of other objects are dropped too, keeping
                                       // the registry from growing.
                                       return !p || p.get() == this;
                                   }),
                    scheduled.end());
}

void Reachability::recheck() {
    if (!loop_) return;
    std::optional<Flags> now = flags();
    if (now == last_) return;
    last_ = now;
    // Empty flags are stored as the last value but never reported.
    if (callback_ && now) callback_(*this, *now);
}

void Reachability::forceFlags(std::optional<Flags> flags) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // Setting the same value again posts nothing.
        if (gForced == flags) return;
        gForced = flags;
    }
    recheckScheduled();
}

void Reachability::forceSnapshot(std::optional<NetworkSnapshot> snapshot) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // Clearing an already empty snapshot posts nothing.
        if (!snapshot && !forcedSnapshot()) return;
        forcedSnapshot() = std::move(snapshot);
    }
    recheckScheduled();
}

void Reachability::recheckScheduled() {
    std::vector<std::pair<std::weak_ptr<Reachability>, RunLoop*>> scheduled;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The list is copied under the lock and posted to outside it; each recheck runs later on
        // its own loop and takes the mutex itself through flags().
        scheduled = scheduledObjects();
    }
    for (const auto& [weak, loop] : scheduled) {
        loop->post([weak = weak] {
            // An object destroyed before its post runs is skipped.
            if (auto self = weak.lock()) self->recheck();
        });
    }
}

std::optional<Reachability::Flags> Reachability::forcedFlags() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gForced;
}

}  // namespace plat
