/*
 * Receives accelerometer readings as UDP text on a thread of its own and delivers them on the
 * thread that first asked for the shared instance. The receiver posts each datagram that is valid
 * UTF-8 as a notification. processNotification parses and delivers it at once on the delivery
 * thread; from elsewhere it queues the text and wakes that thread's run loop, whose
 * handleMachMessage drains the queue back through processNotification. The shared instance lives
 * behind a heap slot that getAccelerometer fills and purgeSharedAccelerometer empties, and stop()
 * wakes and joins the receiver before its socket is closed.
 */
#include "kite/accelerometer/AccelerometerSimulation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/base/Log.h"
#include "platform/base/Utf8.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/StartThread.h"
#include "platform/runloop/Thread.h"

namespace kite {

namespace {

// Read only when getAccelerometer makes a new instance, so a setPort after that changes nothing
// until the shared instance is purged.
uint16_t& configuredPort() {
    static uint16_t port = AccelerometerSimulation::kDefaultPort;
    return port;
}

// Not destroyed at exit, where the receiving thread may still use it; purgeSharedAccelerometer() joins the
// thread before it lets go.
std::shared_ptr<AccelerometerSimulation>*& sharedSlot() {
    static std::shared_ptr<AccelerometerSimulation>* slot = nullptr;
    return slot;
}

}  // namespace

void UIAccelerationSimulation::initWithTimestamp(double timestamp, double x, double y, double z) {
    timestamp_ = timestamp;
    x_ = x;
    y_ = y;
    z_ = z;
}

void AccelerometerSimulation::setPort(uint16_t port) {
    configuredPort() = port;
}

bool AccelerometerSimulation::hasSharedAccelerometer() {
    return sharedSlot() != nullptr;
}

void AccelerometerSimulation::purgeSharedAccelerometer() {
    auto*& slot = sharedSlot();
    if (!slot) return;
    // The slot is emptied before stopping, so hasSharedAccelerometer() is already false while the
    // thread is joined; callers holding their own copy keep an instance whose receiver has
    // stopped.
    std::shared_ptr<AccelerometerSimulation> simulation = std::move(*slot);
    delete slot;
    slot = nullptr;
    simulation->stop();
}

AccelerometerSimulation::~AccelerometerSimulation() {
    stop();
}

// A second call finds no observer and no socket and returns at once, which lets the destructor run
// after purgeSharedAccelerometer has already stopped the instance.
void AccelerometerSimulation::stop() {
    // The observer goes first so the delivery path takes no more readings while the receiver is
    // torn down.
    if (observer_) plat::NotificationCenter::defaultCenter().removeObserver(observer_);
    observer_ = 0;
    // No socket means no receiving thread was started, so there is nothing to wake or join.
    if (udpSocket < 0) return;
    // Shutting the socket down wakes the blocked receive, which then sees isExiting and returns.
    isExiting = true;
    shutdown(udpSocket, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    close(udpSocket);
    udpSocket = -1;
    receiving_ = false;
}

std::shared_ptr<AccelerometerSimulation> AccelerometerSimulation::getAccelerometer() {
    auto*& slot = sharedSlot();
    if (!slot) {
        slot = new std::shared_ptr<AccelerometerSimulation>(new AccelerometerSimulation());
        (*slot)->initialize(configuredPort());
    }
    return *slot;
}

bool AccelerometerSimulation::isReceiving() const {
    return receiving_.load();
}

void AccelerometerSimulation::initialize(uint16_t port) {
    isExiting = false;
    udpSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udpSocket < 0) {
        plat::logError("AccelerometerSimulation: cannot open a UDP socket (%s); no readings will arrive",
                       std::strerror(errno));
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (bind(udpSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            plat::logError("AccelerometerSimulation: cannot bind UDP port %u (%s); no readings will arrive",
                           static_cast<unsigned>(port), std::strerror(errno));
            close(udpSocket);
            udpSocket = -1;
        } else {
            // With port 0 the system picks the port and getsockname reports which one, so a test
            // that set port 0 reads the real port from boundPort().
            socklen_t length = sizeof address;
            if (getsockname(udpSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
                boundPort_ = ntohs(address.sin_port);
        }
    }
    // Runs whether or not the socket opened, so the delivery thread and the queue are fixed for
    // any reading posted by others.
    setUpThreadingSupport();
    observer_ = plat::NotificationCenter::defaultCenter().addObserver(
        kThreadAccelNotification, [this](const plat::Notification& n) { processNotification(n); });
    if (udpSocket >= 0) {
        // Set before the thread starts: the thread may set it false after a receive error, and
        // setting true afterwards could overwrite that.
        receiving_ = true;
        if (!plat::startThread(thread, "the accelerometer feed", "no readings will arrive", [this] {
                plat::Thread::holdQuitsBack();
                threadLoop();
            }))
            receiving_ = false;
    }
}

void AccelerometerSimulation::setUpThreadingSupport() {
    // Only the first call fixes the delivery thread and its run loop.
    if (notifications) return;
    notifications = std::make_unique<std::deque<std::string>>();
    notificationThread = std::this_thread::get_id();
    notificationPort = &plat::RunLoop::current();
}

void AccelerometerSimulation::threadLoop() {
    // One byte more than the largest datagram taken, for the terminator.
    char buffer[kMaxDatagramBytes + 1];
    for (;;) {
        // A datagram longer than kMaxDatagramBytes is cut to that length by recv.
        const ssize_t received = recv(udpSocket, buffer, kMaxDatagramBytes, 0);
        // Checked before the error case so the receive failure that stop() causes with shutdown is
        // not logged.
        if (isExiting) return;
        if (received < 0) {
            if (errno == EINTR) continue;
            plat::logError("AccelerometerSimulation: receiving failed (%s); the accelerometer feed stops",
                           std::strerror(errno));
            receiving_ = false;
            return;
        }
        // An empty datagram gives nothing to parse.
        if (received < 1) continue;
        buffer[received] = '\0';
        // strlen stops at an embedded NUL, so only the text before it is checked and posted.
        const std::string_view bytes(buffer, std::strlen(buffer));
        if (!plat::isValidUtf8(bytes)) continue;
        plat::NotificationCenter::defaultCenter().post(kThreadAccelNotification, nullptr, std::string(bytes));
    }
}

// Worked: " -1.5e3x" skips the space, takes '-' as the sign, the digits 1.5 and the exponent e3;
// from_chars on "1.5e3" gives 1500, so -1500 is returned. "2e" keeps end before the 'e' and gives
// 2; "." has no digits and gives 0.
double AccelerometerSimulation::doubleValue(std::string_view field) {
    size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t' || field[i] == '\n' || field[i] == '\r' ||
                                field[i] == '\f' || field[i] == '\v'))
        ++i;
    bool negative = false;
    // The sign is taken here rather than by from_chars, which accepts no leading '+'.
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    const size_t numberStart = i;
    size_t digits = 0;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') ++i, ++digits;
    if (i < field.size() && field[i] == '.') {
        ++i;
        while (i < field.size() && field[i] >= '0' && field[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    size_t end = i;
    if (i < field.size() && (field[i] == 'e' || field[i] == 'E')) {
        size_t j = i + 1;
        if (j < field.size() && (field[j] == '+' || field[j] == '-')) ++j;
        const size_t expDigits = j;
        while (j < field.size() && field[j] >= '0' && field[j] <= '9') ++j;
        // An 'e' with no digits after it is not part of the number.
        if (j > expDigits) end = j;
    }
    double value = 0;
    const auto result = std::from_chars(field.data() + numberStart, field.data() + end, value);
    // An out-of-range value such as 1e999 also gives 0.
    if (result.ec != std::errc()) return 0;
    return negative ? -value : value;
}

// Field 0 is never read. Splitting stops after five fields, so the fifth ends at the next comma:
// "t,1,2,3,4,extra" reads 1, 2, 3, 4, while "t,1,2,3" has four fields and gives nothing.
std::optional<UIAccelerationSimulation> AccelerometerSimulation::parseReading(std::string_view text) {
    std::string_view fields[5];
    size_t count = 0, pos = 0;
    while (count < 5) {
        const size_t comma = text.find(',', pos);
        fields[count++] =
            text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    if (count < 5) return std::nullopt;
    UIAccelerationSimulation reading;
    reading.initWithTimestamp(doubleValue(fields[1]), doubleValue(fields[2]), doubleValue(fields[3]),
                              doubleValue(fields[4]));
    return reading;
}

void AccelerometerSimulation::processNotification(const plat::Notification& notification) {
    const auto* text = std::any_cast<std::string>(&notification.userInfo);
    if (!text) return;
    if (std::this_thread::get_id() == notificationThread) {
        const auto reading = parseReading(*text);
        if (!reading) return;
        accObject = *reading;
        if (auto d = accelDelegate.lock()) d->accelerometerDidAccelerate(this, accObject);
        return;
    }
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(notificationLock);
        // At 4096 waiting readings the oldest is dropped to make room, so the delegate sees the
        // newest ones.
        if (notifications->size() >= kMaxPendingReadings) notifications->pop_front();
        notifications->push_back(*text);
        // One wake-up drains everything queued before it runs; a flood posts no more tasks than that.
        wake = !wakePending;
        wakePending = true;
    }
    if (wake) notificationPort->post([this] { handleMachMessage(); });
}

void AccelerometerSimulation::handleMachMessage() {
    std::unique_lock<std::mutex> lock(notificationLock);
    // Cleared before draining, not after: a reading queued while the loop runs is either drained
    // here or posts a fresh wake, so none is left waiting without one.
    wakePending = false;
    while (!notifications->empty()) {
        std::string text = std::move(notifications->front());
        notifications->pop_front();
        // Unlocked while delivering so the receiver can keep queuing and the delegate's callback
        // never runs under the lock.
        lock.unlock();
        plat::Notification notification{kThreadAccelNotification, nullptr, std::move(text)};
        // On this thread processNotification takes the delivering branch.
        processNotification(notification);
        lock.lock();
    }
}

}  // namespace kite
