/*
 * Runs the app's lifecycle and its desktop services. main() makes the shared Application, sets its
 * delegate, launches it, makes it active, runs the event loop, then terminates it and drops the
 * shared pointer. Each state change is refused out of order (before launch, after terminate);
 * otherwise it tells the delegate first and then posts a notification from the default center,
 * with the application as sender. Local notifications live in one property-list array in the
 * library folder, and scheduling one reads the whole list, appends to it and rewrites it. openURL
 * admits only http and https addresses and starts xdg-open detached, with an environment stripped
 * of the names given to keepFromChildren.
 */
#include "platform/ui/Application.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/base/Lasting.h"
#include "platform/base/Log.h"
#include "platform/runloop/NotificationCenter.h"
#include "platform/runloop/QuitSignals.h"
#include "platform/runloop/Thread.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/Paths.h"
#include "platform/storage/PropertyList.h"

namespace plat {
namespace {

// The single slot that both shared() and setShared() read and write.
std::shared_ptr<Application>& sharedSlot() {
    static Lasting<std::shared_ptr<Application>> application;
    return *application;
}

// Writes the keys fromValue reads back: fireDate as a date value, the other three as strings.
Value toValue(const LocalNotification& n) {
    Value::Dictionary d;
    d.set("fireDate", Value(Value::Date{n.fireDate}));
    d.set("timeZone", Value(n.timeZone));
    d.set("alertBody", Value(n.alertBody));
    d.set("soundName", Value(n.soundName));
    return Value(std::move(d));
}

// An entry needs a date fireDate and a string alertBody, or it is refused and *out is left
// untouched; timeZone and soundName take whatever toString() gives for a missing or other value.
bool fromValue(const Value& v, LocalNotification* out) {
    const Value::Date* date = v["fireDate"].dateIf();
    const std::string* body = v["alertBody"].stringIf();
    if (!date || !body) return false;
    out->fireDate = date->secondsSince1970;
    out->alertBody = *body;
    out->timeZone = v["timeZone"].toString();
    out->soundName = v["soundName"].toString();
    return true;
}

// Names registered by keepFromChildren; keepFromChildren and childEnvironment both hold the mutex
// while they touch the list.
struct KeptFromChildren {
    std::mutex mutex;
    std::vector<std::string> names;
};

KeptFromChildren& keptFromChildren() {
    static Lasting<KeptFromChildren> kept;
    return *kept;
}

// This process's environment without the variables it keeps from its children; the pointers are
// environ's own, so it is made before the fork and read by the child as it is.
std::vector<char*> childEnvironment() {
    auto& kept = keptFromChildren();
    std::lock_guard lock(kept.mutex);
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry) {
        const bool keptBack =
            std::any_of(kept.names.begin(), kept.names.end(), [entry](const std::string& n) {
                // A name matches only a whole variable: "HOME" keeps back "HOME=..." but not
                // "HOMEDIR=...", because the character after the prefix must be '='.
                return std::strncmp(*entry, n.c_str(), n.size()) == 0 && (*entry)[n.size()] == '=';
            });
        if (!keptBack) env.push_back(*entry);
    }
    // execvpe expects a null-terminated array.
    env.push_back(nullptr);
    return env;
}

// Starts xdg-open without waiting for it and without leaving a zombie: the middle child exits at once
// and the grandchild is adopted by init.
bool spawnDetached(const std::string& url) {
    std::vector<char*> env = childEnvironment();
    // SIGPIPE as the program was started with it: the web engine's library may have ignored it since.
    const bool pipeIgnored = QuitSignals::startedIgnoring(SIGPIPE);
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(url.c_str()), nullptr};
    // The parent waits only for the middle child, which exits at once, so openURL never blocks on
    // xdg-open itself.
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (fork() == 0) {
            // setsid gives the grandchild a session of its own, away from this process's
            // controlling terminal.
            setsid();
            // The program opened is not this one: it takes its quits itself.
            const sigset_t quits = QuitSignals::set();
            pthread_sigmask(SIG_UNBLOCK, &quits, nullptr);
            signal(SIGPIPE, pipeIgnored ? SIG_IGN : SIG_DFL);
            execvpe(program, argv, env.data());
            // Reached only when exec fails; 127 is the shell's status for a command that could not
            // be run.
            _exit(127);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The shared slot is filled before the delegate is made, so the factory and launch can already
// reach Application::shared(). A failed launch still terminates, and because launched_ is already
// set, the delegate hears applicationWillTerminate.
int Application::main(int, char**, const DelegateFactory& makeDelegate, const EventLoop& loop) {
    auto application = std::make_shared<Application>();
    setShared(application);
    application->setDelegate(makeDelegate ? makeDelegate() : nullptr);
    if (!application->launch()) {
        logError("Application: the app delegate did not finish launching");
        application->terminate();
        setShared(nullptr);
        return 1;
    }
    application->becomeActive();
    // Without a loop the status is 0, and the app terminates right after it becomes active.
    int status = loop ? loop(*application) : 0;
    application->terminate();
    // The delegate and what it holds go while the engine is still up.
    setShared(nullptr);
    return status;
}

std::shared_ptr<Application> Application::shared() {
    return sharedSlot();
}

void Application::setShared(std::shared_ptr<Application> application) {
    sharedSlot() = std::move(application);
}

// Launches at most once. The state is Inactive before the delegate's didFinishLaunching runs, and
// having no delegate counts as a successful launch.
bool Application::launch(const Value& options) {
    if (launched_ || terminated_) return false;
    launched_ = true;
    state_ = State::Inactive;
    return delegate_ ? delegate_->applicationDidFinishLaunching(*this, options) : true;
}

// Only Active moves to Inactive; from any other state this does nothing.
void Application::resignActive() {
    if (state_ != State::Active || terminated_) return;
    state_ = State::Inactive;
    if (delegate_) delegate_->applicationWillResignActive(*this);
    post(kWillResignActiveNotification);
}

void Application::becomeActive() {
    if (!launched_ || terminated_ || state_ == State::Active) return;
    // From the background the app first passes through enterForeground, so observers see
    // WillEnterForeground before DidBecomeActive.
    if (state_ == State::Background) enterForeground();
    state_ = State::Active;
    if (delegate_) delegate_->applicationDidBecomeActive(*this);
    post(kDidBecomeActiveNotification);
}

void Application::enterBackground() {
    if (!launched_ || terminated_ || state_ == State::Background) return;
    // An active app resigns first, so the order is WillResignActive, then DidEnterBackground; from
    // Inactive, resignActive returns at once.
    resignActive();
    state_ = State::Background;
    if (delegate_) delegate_->applicationDidEnterBackground(*this);
    post(kDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    if (terminated_ || state_ != State::Background) return;
    state_ = State::Inactive;
    if (delegate_) delegate_->applicationWillEnterForeground(*this);
    post(kWillEnterForegroundNotification);
}

void Application::terminate() {
    if (terminated_) return;
    // The flag is set even when the app never launched, so a later launch() refuses. Only a
    // launched app tells its delegate and observers.
    terminated_ = true;
    if (!launched_) return;
    if (delegate_) delegate_->applicationWillTerminate(*this);
    post(kWillTerminateNotification);
}

void Application::post(const char* name) const {
    NotificationCenter::defaultCenter().post(name, this);
}

void Application::receiveMemoryWarning() {
    // Goes to the delegate alone; no notification is posted.
    if (delegate_ && launched_ && !terminated_) delegate_->applicationDidReceiveMemoryWarning(*this);
}

void Application::keepFromChildren(const std::string& name) {
    auto& kept = keptFromChildren();
    std::lock_guard lock(kept.mutex);
    // Duplicates are ignored, so each name is held once, in the order it was first registered.
    if (std::find(kept.names.begin(), kept.names.end(), name) == kept.names.end()) kept.names.push_back(name);
}

bool Application::canOpenURL(const std::string& url) const {
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

bool Application::openURL(const std::string& url) {
    if (!canOpenURL(url)) {
        logWarning("Application: not opening \"%s\" (only http and https addresses open)", url.c_str());
        return false;
    }
    // With opensOnDesktop_ off, or when xdg-open cannot be spawned, the address is printed as a
    // service line and still counts as opened.
    if (opensOnDesktop_) {
        if (spawnDetached(url)) return true;
        logWarning("Application: xdg-open could not be started for %s", url.c_str());
    }
    printServiceLine("open URL: " + url);
    return true;
}

void Application::registerUserNotificationSettings(unsigned types) {
    // The types are only stored.
    notificationTypes_ = types;
    // Nobody is asked on the desktop: the permission counts as granted.
}

std::filesystem::path Application::notificationsFile() {
    return Paths::library() / kNotificationsFileName;
}

// Tells "no notifications" from "unknown": a missing file gives an empty list, while an unreadable
// or oversized file gives nullopt. Content that is not an array gives an empty list with a
// warning. Entries that fromValue refuses are skipped, and stable_sort keeps entries with equal
// fireDates in file order.
std::optional<std::vector<LocalNotification>> Application::loadNotifications(
    const std::filesystem::path& file) {
    std::vector<LocalNotification> list;
    const FileManager::ReadResult read = FileManager::readFile(file, PropertyList::kMaxInputSize);
    if (read.status == FileManager::ReadResult::Status::Missing) return list;
    if (!read.read()) {
        logError("Application: cannot read %s: %s", file.c_str(),
                 read.status == FileManager::ReadResult::Status::TooLarge ? "too large"
                                                                          : read.error.message().c_str());
        return std::nullopt;
    }
    auto value = PropertyList::parse(read.bytes.data(), read.bytes.size());
    const Value::Array* array = value ? value->arrayIf() : nullptr;
    if (!array) {
        logWarning("Application: %s holds no list of notifications", file.c_str());
        return list;
    }
    for (const Value& entry : *array) {
        LocalNotification n;
        if (fromValue(entry, &n)) list.push_back(std::move(n));
    }
    std::stable_sort(list.begin(), list.end(), [](const LocalNotification& a, const LocalNotification& b) {
        return a.fireDate < b.fireDate;
    });
    return list;
}

std::vector<LocalNotification> Application::readNotifications(const std::filesystem::path& file) {
    // For readers that need no such difference, a failed read looks like an empty list.
    return loadNotifications(file).value_or(std::vector<LocalNotification>{});
}

std::vector<LocalNotification> Application::scheduledLocalNotifications() const {
    return readNotifications(notificationsFile());
}

bool Application::writeNotifications(const std::vector<LocalNotification>& list) const {
    Value::Array array;
    for (const auto& n : list) array.push_back(toValue(n));
    return PropertyList::writeFile(notificationsFile(), Value(std::move(array)));
}

// Writes an empty array rather than removing the file.
void Application::cancelAllLocalNotifications() {
    writeNotifications({});
}

void Application::scheduleLocalNotification(const LocalNotification& notification) {
    // A list that could not be read now is still there: writing the new one alone would drop it.
    auto list = loadNotifications(notificationsFile());
    if (!list) {
        logWarning("Application: notification \"%s\" not scheduled", notification.alertBody.c_str());
        return;
    }
    // The new entry goes last, unsorted; loadNotifications orders the list by date when it reads
    // it again.
    list->push_back(notification);
    writeNotifications(*list);
}

void Application::printServiceLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed so that a process reading stdout gets each line at once.
    std::fflush(stdout);
}

// TZ wins when set and non-empty, and a leading ':' is dropped (":UTC" gives "UTC"). Otherwise the
// text after "zoneinfo/" in the /etc/localtime link target is used
// ("/usr/share/zoneinfo/Asia/Tokyo" gives "Asia/Tokyo"). When that is not a link, or has no such
// part, the result is "UTC".
std::string defaultTimeZoneName() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) return tz[0] == ':' ? std::string(tz + 1) : tz;
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/etc/localtime", ec);
    if (!ec) {
        const std::string path = target.string();
        const std::string marker = "zoneinfo/";
        if (auto at = path.find(marker); at != std::string::npos) return path.substr(at + marker.size());
    }
    return "UTC";
}

}  // namespace plat
