// A window's frames on the software renderer, through memory shared with the X server where it offers
// that, and through the connection where it does not or refuses it: the window shows the game's own frame
// either way (read back from the server), at the size the window was changed to from outside, never another
// process's memory, and no shared segment outlives the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/XServer.h"

// Last: Xlib's macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

// The child program, presenting in its window until its input ends.
struct Presenter {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    std::string output;

    bool start(const std::string& transport, const std::string& fault) {
        int input[2], output[2], errors[2];
        if (pipe(input) != 0 || pipe(output) != 0 || pipe(errors) != 0) return false;
        std::string program = testsupport::programPath("platform_shared_present");
        std::string a = transport, b = fault;
        char* argv[] = {program.data(), a.data(), b.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        for (int fd : {input[1], output[0], errors[0]}) posix_spawn_file_actions_addclose(&actions, fd);
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        close(errors[1]);
        in = input[1];
        out = output[0];
        err = errors[0];
        fcntl(err, F_SETFL, O_NONBLOCK);
        return spawned == 0;
    }
    // The next line the child prints; empty when it ends first (or after a minute, a safety net only).
    std::string readLine() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (output.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd pfd{out, POLLIN, 0};
            if (poll(&pfd, 1, 200) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, static_cast<size_t>(n));
        }
        const size_t newline = output.find('\n');
        if (newline == std::string::npos) return {};
        std::string line = output.substr(0, newline);
        output.erase(0, newline + 1);
        return line;
    }
    void say(const char* line) { (void)!write(in, line, std::strlen(line)); }
    // Ends its input and waits for its exit; its status, and what it wrote to its error output.
    int finish(std::string* errors) {
        close(in);
        in = -1;
        int status = -1;
        waitpid(pid, &status, 0);
        pid = -1;
        char buffer[4096];
        for (ssize_t n; (n = read(err, buffer, sizeof buffer)) > 0;)
            errors->append(buffer, static_cast<size_t>(n));
        return status;
    }
    void kill9() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~Presenter() {
        kill9();
        for (int fd : {in, out, err})
            if (fd >= 0) close(fd);
    }
};

// The shared memory segments that process `pid` made and that still exist (the system's table).
int segmentsOf(pid_t pid) {
    std::ifstream table("/proc/sysvipc/shm");
    std::string row;
    std::getline(table, row);  // the heading
    int count = 0;
    while (std::getline(table, row)) {
        std::istringstream fields(row);
        long key = 0, id = 0, perms = 0, size = 0, creator = 0;
        if (fields >> key >> id >> perms >> size >> creator && creator == pid) ++count;
    }
    return count;
}

// The permissions ("r--s", "rw-s") of the X server's mappings of the memory clients share with it: segments,
// which it knows by id, and the frames' descriptors.
std::vector<std::string> serverMappings() {
    const std::string display = std::getenv("DISPLAY");
    long server = 0;  // the lock file holds the server's process id
    std::ifstream("/tmp/.X" + display.substr(display.find(':') + 1) + "-lock") >> server;
    std::ifstream maps("/proc/" + std::to_string(server) + "/maps");
    std::vector<std::string> out;
    for (std::string row; std::getline(maps, row);) {
        std::string range, perms, offset, device, inode, path;
        std::istringstream(row) >> range >> perms >> offset >> device >> inode >> path;
        if (path.rfind("/SYSV", 0) == 0 || path.rfind("/memfd:potemaru-frame", 0) == 0) out.push_back(perms);
    }
    return out;
}

// The window's pixels, read back from the server.
struct Shown {
    unsigned long top = 0, bottom = 0, bottomRight = 0;
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;
    unsigned long at(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height ? pixels[static_cast<size_t>(y * width + x)]
                                                           : ~0ul;
    }
};

Shown readWindow(unsigned long window) {
    Shown shown;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return shown;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes)) {
        if (XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
            shown.width = attributes.width;
            shown.height = attributes.height;
            for (int y = 0; y < shown.height; ++y)
                for (int x = 0; x < shown.width; ++x)
                    shown.pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
            XDestroyImage(image);
            shown.top = shown.at(1, 1);
            shown.bottom = shown.at(1, shown.height - 2);
            shown.bottomRight = shown.at(shown.width - 2, shown.height - 2);
        }
    }
    XCloseDisplay(display);
    return shown;
}

void resizeFromOutside(unsigned long window, int width, int height) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display, False);
    XCloseDisplay(display);
}

struct Outcome {
    std::string how;
    int width = 0, height = 0, sharedPuts = -1, windowSurfaces = -1, seals = -1;
    Shown first, shown;                   // after the first (red) frame and after the last
    std::vector<std::string> serverMaps;  // once the first frame was shown
    int status = -1;
    std::string errors;
    // The lines that say the frames go through the connection.
    int fallbackLines() const {
        int lines = 0;
        for (size_t at = 0; (at = errors.find("frames go through the X connection", at)) != std::string::npos;
             ++at)
            ++lines;
        return lines;
    }
};

// Runs the child to its frame at 720×1200 (the window resized from outside after its first frame), reads
// the window, and ends it (or kills it, with `kill`, after checking its segments).
Outcome present(const std::string& transport, const std::string& fault, bool kill = false) {
    Outcome run;
    Presenter presenter;
    EXPECT_TRUE(presenter.start(transport, fault));
    const std::string ready = presenter.readLine();
    unsigned long window = 0;
    if (std::sscanf(ready.c_str(), "ready %lu", &window) != 1) {
        ADD_FAILURE() << "the child did not get ready: " << ready;
        return run;
    }
    run.first = readWindow(window);
    run.serverMaps = serverMappings();
    resizeFromOutside(window, 720, 1200);
    presenter.say("go\n");
    const std::string shown = presenter.readLine();
    char how[16] = "";
    if (std::sscanf(shown.c_str(), "shown %lu %15s %d %d %d %d %d", &window, how, &run.width, &run.height,
                    &run.sharedPuts, &run.windowSurfaces, &run.seals) != 7) {
        ADD_FAILURE() << "the child showed no frame: " << shown;
        presenter.kill9();
        return run;
    }
    run.how = how;
    run.shown = readWindow(window);
    if (kill) {
        EXPECT_GE(segmentsOf(presenter.pid), 1);
        const pid_t pid = presenter.pid;
        presenter.kill9();
        // The server lets go of the segment once it has read the end of the connection.
        for (int i = 0; i < 300 && segmentsOf(pid) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(segmentsOf(pid), 0);
        return run;
    }
    run.status = presenter.finish(&run.errors);
    return run;
}

// The frame of green top rows and blue bottom rows at the window's new size, and a clean exit.
void expectTheFrame(const Outcome& run) {
    EXPECT_EQ(run.width, 720);
    EXPECT_EQ(run.height, 1200);
    EXPECT_EQ(run.shown.width, 720);
    EXPECT_EQ(run.shown.height, 1200);
    // GL's top half is the window's top half.
    EXPECT_EQ(run.shown.top, 0x00FF00u);
    EXPECT_EQ(run.shown.bottom, 0x0000FFu);
    EXPECT_EQ(run.shown.bottomRight, 0x0000FFu);
    if (run.status != -1) {
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status << "\n"
                                                                           << run.errors;
        EXPECT_EQ(run.errors.find("X Error"), std::string::npos) << run.errors;
    }
}

#define NEEDS_XVFB() \
    if (!testsupport::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed"

}  // namespace

TEST(SharedPresent, TheWindowShowsTheFrameThroughADescriptorAtTheSizeGivenFromOutside) {
    NEEDS_XVFB();
    testsupport::XServer server;
    ASSERT_TRUE(server.start());
    const Outcome run = present("descriptor", "plain");
    EXPECT_EQ(run.how, "descriptor");
    expectTheFrame(run);
    EXPECT_EQ(run.fallbackLines(), 0) << run.errors;
    // Drawn off screen from the start: no window surface was made only to be thrown away.
    EXPECT_EQ(run.windowSurfaces, 0);
    EXPECT_EQ(run.seals, F_SEAL_SHRINK | F_SEAL_SEAL);  // the memory was unsealed: the server's could shrink
}

TEST(SharedPresent, TheWindowShowsTheFrameThroughASharedSegmentAndKeepsNoneAfterAKill) {
    NEEDS_XVFB();
    testsupport::XServer server;
    ASSERT_TRUE(server.start());
    const Outcome run = present("segment", "plain", true);
    EXPECT_EQ(run.how, "segment");
    expectTheFrame(run);
}

TEST(SharedPresent, WithoutSharedMemoryTheFrameGoesThroughTheConnection) {
    NEEDS_XVFB();
    testsupport::XServer server;
    ASSERT_TRUE(server.start({"-extension", "MIT-SHM"}));
    const Outcome run = present("descriptor", "plain");
    EXPECT_EQ(run.how, "socket");
    expectTheFrame(run);
    EXPECT_EQ(run.windowSurfaces, 1);
}

// Only the presented box of a white surface reaches the window, at its place (GL's rows from the bottom,
// X's from the top) and the right way up; around it the window is black, where the box presented before
// the window was resized lay too. Through shared memory, read in bands, and through the connection.
class SharedPresentOfABox : public testing::TestWithParam<const char*> {};

TEST_P(SharedPresentOfABox, TheWindowShowsTheBoxAtItsPlaceAndBlackAroundIt) {
    NEEDS_XVFB();
    testsupport::XServer server;
    ASSERT_TRUE(server.start());
    const Outcome run = present("descriptor", GetParam());
    EXPECT_EQ(run.how,
              std::string(GetParam()).find("no-memory") != std::string::npos ? "socket" : "descriptor");
    ASSERT_EQ(run.shown.width, 720);
    ASSERT_EQ(run.shown.height, 1200);
    // GL's (100, 700, 400, 300) in the 720 x 1200 surface is X's (100, 200, 400, 300).
    EXPECT_EQ(run.shown.at(300, 202), 0x00FF00u);
    EXPECT_EQ(run.shown.at(102, 349), 0x00FF00u);
    EXPECT_EQ(run.shown.at(498, 351), 0x0000FFu);
    EXPECT_EQ(run.shown.at(300, 497), 0x0000FFu);
    for (auto [x, y] :
         {std::pair{300, 198}, {98, 300}, {502, 300}, {300, 502}, {300, 800}, {1, 1}, {718, 1198}})
        EXPECT_EQ(run.shown.at(x, y), 0u) << x << ", " << y;
    // The first box, put in the window once more after the resize at its old place, X's (0, 836, 320, 300).
    EXPECT_EQ(run.shown.at(10, 1100), 0u);
    EXPECT_EQ(run.shown.at(300, 900), 0u);
}

INSTANTIATE_TEST_SUITE_P(SharedPresent, SharedPresentOfABox,
                         testing::Values("box", "box,banded", "box,no-memory"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The server's namespace holds a grey segment of id 0, the id the child's own namespace gives its first.
class SharedPresentBesideAnotherSegment : public testing::TestWithParam<const char*> {};

TEST_P(SharedPresentBesideAnotherSegment, TheWindowShowsTheGamesFrameNotTheOtherSegment) {
    NEEDS_XVFB();
    const int outer = open("/proc/thread-self/ns/ipc", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(outer, 0);
    if (unshare(CLONE_NEWIPC) != 0) {
        close(outer);
        GTEST_SKIP() << "no IPC namespace can be made here (" << std::strerror(errno) << ")";
    }
    // The namespace lives as long as the server started in it, and its segment with it.
    const size_t bytes = 1280 * 1280 * 4;
    const int grey = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0666);
    void* address = grey >= 0 ? shmat(grey, nullptr, 0) : reinterpret_cast<void*>(-1);
    const std::unique_ptr<void, decltype(&shmdt)> kept(address, shmdt);  // read after the run
    if (address != reinterpret_cast<void*>(-1)) {
        std::memset(address, 0x80, bytes);
    }
    testsupport::XServer server;
    const bool started = server.start();
    ASSERT_EQ(setns(outer, CLONE_NEWIPC), 0) << std::strerror(errno);
    close(outer);
    ASSERT_EQ(grey, 0);
    ASSERT_NE(address, reinterpret_cast<void*>(-1));
    ASSERT_TRUE(started);
    const std::string transport = GetParam();
    const Outcome run = present(transport, "own-ipc");
    if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 4) GTEST_SKIP() << run.errors;
    expectTheFrame(run);
    EXPECT_EQ(run.first.top, 0xFF0000u);  // the first frame, which met the id: the game's, not the grey
    EXPECT_EQ(std::memcmp(address, std::string(bytes, '\x80').data(), bytes), 0);  // left as it was
    // By descriptor no namespace matters; a segment that is not the program's is never used.
    EXPECT_EQ(run.how, transport == "descriptor" ? "descriptor" : "socket");
    EXPECT_EQ(run.fallbackLines(), transport == "descriptor" ? 0 : 1) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(SharedPresent, SharedPresentBesideAnotherSegment,
                         testing::Values("descriptor", "segment"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

TEST(SharedPresent, ARefusedAttachIsNeverPutAndTheFramesGoThroughTheConnection) {
    NEEDS_XVFB();
    testsupport::XServer server;
    ASSERT_TRUE(server.start());
    const Outcome run = present("descriptor", "refuse-attach");
    EXPECT_EQ(run.how, "socket");
    EXPECT_EQ(run.sharedPuts, 0);
    expectTheFrame(run);
    EXPECT_EQ(run.fallbackLines(), 1) << run.errors;
}

TEST(SharedPresent, ARefusedPutSendsThatFrameAndTheNextThroughTheConnection) {
    NEEDS_XVFB();
    testsupport::XServer server;
    ASSERT_TRUE(server.start());
    const Outcome run = present("descriptor", "refuse-put");
    EXPECT_EQ(run.how, "socket");
    expectTheFrame(run);
    EXPECT_EQ(run.fallbackLines(), 1) << run.errors;
}

TEST(SharedPresent, NoSharedMemoryAtAResizeSendsTheFramesThroughTheConnection) {
    NEEDS_XVFB();
    testsupport::XServer server;
    ASSERT_TRUE(server.start());
    const Outcome run = present("descriptor", "no-memory");
    EXPECT_EQ(run.how, "socket");
    expectTheFrame(run);
    EXPECT_EQ(run.fallbackLines(), 1) << run.errors;
}

TEST(SharedPresent, TheServerHasCopiedThePictureWhenThePresentReturns) {
    NEEDS_XVFB();
    testsupport::XServer server;
    ASSERT_TRUE(server.start());
    const Outcome run = present("descriptor", "overwrite");
    EXPECT_EQ(run.how, "descriptor");
    // The frame presented, not what was written into the memory after the present returned.
    EXPECT_EQ(run.shown.top, 0x0000FFu);
    EXPECT_EQ(run.shown.bottomRight, 0x0000FFu);
}

// The server is only given the memory to read: a segment's id may name another program's memory in the
// server's namespace, which a writable attach would let the server write into.
TEST(SharedPresent, TheServerMapsTheSharedMemoryReadOnly) {
    NEEDS_XVFB();
    for (const std::string transport : {"descriptor", "segment"}) {
        testsupport::XServer server;
        ASSERT_TRUE(server.start());
        const Outcome run = present(transport, "plain");
        EXPECT_EQ(run.how, transport);
        ASSERT_FALSE(run.serverMaps.empty()) << transport;
        for (const std::string& perms : run.serverMaps) EXPECT_EQ(perms.substr(0, 2), "r-") << transport;
    }
}

// Behind a TCP connection the server may be another machine's, where a segment's id names other memory and no
// descriptor arrives: no memory is offered (this server, on the same machine, refused what was), and the
// frames go through the connection.
TEST(SharedPresent, OverTCPNoMemoryIsOffered) {
    NEEDS_XVFB();
    testsupport::XServer server;
    ASSERT_TRUE(server.start({"-listen", "tcp"}));
    const testsupport::EnvScope tcp{{"DISPLAY", ("127.0.0.1" + server.display()).c_str()}};
    for (const char* transport : {"descriptor", "segment"}) {
        const Outcome run = present(transport, "plain");
        EXPECT_EQ(run.how, "socket");
        expectTheFrame(run);
        EXPECT_EQ(run.errors.find("refused"), std::string::npos) << run.errors;
    }
}
