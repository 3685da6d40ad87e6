// Where the window opens and at what size, on Xvfb screens of a desktop's sizes under a real window manager.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/ui/X11Window.h"
#include "platform/ui/X11WindowPlacing.h"
#include "tests/support/XServer.h"

// Last: Xlib defines macros (None, Bool) that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Four items of a CARDINAL property: a frame's extents or the first desktop's work area.
plat::X11Rect four(Display* display, Window window, const char* name) {
    long v[4] = {0, 0, 0, 0};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4, False, AnyPropertyType,
                       &type, &format, &count, &after, &data);
    for (unsigned long i = 0; data && i < count && i < 4; ++i) v[i] = reinterpret_cast<long*>(data)[i];
    if (data) XFree(data);
    return {int(v[0]), int(v[1]), int(v[2]), int(v[3])};
}

// Whether the window, frame and all, lies inside the manager's work area; `filled` its height to within a
// frame guessed for a manager slow to answer.
::testing::AssertionResult inWorkArea(const plat::X11Window& window, bool filled) {
    auto* display = static_cast<Display*>(window.xDisplay());
    const Window root = DefaultRootWindow(display);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display, window.xWindow(), root, 0, 0, &x, &y, &child);
    const plat::X11Rect e = four(display, window.xWindow(), "_NET_FRAME_EXTENTS");  // left right top bottom
    const plat::X11Rect work = four(display, root, "_NET_WORKAREA");
    const int left = x - e.x, top = y - e.width, right = x + window.pixelWidth() + e.y,
              bottom = y + window.pixelHeight() + e.height;
    const bool in = left >= work.x && top >= work.y && right <= work.x + work.width &&
                    bottom <= work.y + work.height && (!filled || bottom - top >= work.height - 48);
    return (in ? ::testing::AssertionSuccess() : ::testing::AssertionFailure())
           << left << "," << top << " to " << right << "," << bottom << " in a work area of " << work.width
           << "x" << work.height;
}

// The window's start on Xvfb screens of a desktop's sizes, framed by a real window manager.
class X11WindowFit : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::onPath("Xvfb") || !testsupport::onPath("xprop")) GTEST_SKIP() << "no Xvfb or xprop";
    }
    // A window on a new screen of that size under the window manager.
    std::unique_ptr<plat::X11Window> open(int width, int height, const plat::X11WindowOptions& options) {
        server = std::make_unique<testsupport::XServer>();
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        if (!server->start({"-screen", "0", screen}) || !server->startWindowManager()) return nullptr;
        auto window = plat::X11Window::create(options);
        return window && window->waitUntilVisible() ? std::move(window) : nullptr;
    }
    std::unique_ptr<testsupport::XServer> server;
};

}  // namespace

// The fitted window lies inside the work area and fills its height: on a big screen it is larger than the
// picture's own size, where it used to open at a quarter of the screen, or past its edge on a small one.
TEST_F(X11WindowFit, TheFittedWindowLiesInsideTheWorkAreaAtEachScreenSize) {
    plat::X11WindowOptions options;
    options.fitToScreen = true;
    for (auto [w, h] : {std::pair{1366, 768}, std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto window = open(w, h, options);
        ASSERT_TRUE(window);
        EXPECT_TRUE(inWorkArea(*window, true));
        EXPECT_NEAR(double(window->pixelWidth()) / window->pixelHeight(), 640.0 / 1136, 0.005);
        EXPECT_TRUE(w < 3840 || window->pixelWidth() > 640) << window->pixelWidth();
    }
}

// A kept size opens as it was where it fits and is fitted again where not.
TEST_F(X11WindowFit, AKeptSizeIsUsedWhereItFitsAndFittedAgainWhereNot) {
    plat::X11WindowOptions options;
    options.fitToScreen = true;
    options.keptWidth = 500;
    options.keptHeight = 900;
    auto window = open(1920, 1080, options);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->pixelWidth(), 500);
    EXPECT_EQ(window->pixelHeight(), 900);
    EXPECT_TRUE(inWorkArea(*window, false));
    window.reset();
    window = open(1366, 768, options);
    ASSERT_TRUE(window);
    EXPECT_TRUE(inWorkArea(*window, true));
}

namespace {

// Handles the window's events until `done`, with a cap far past any busy machine's wait.
bool until(plat::X11Window& window, const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) {
        window.processEvents();
        pollfd fd{ConnectionNumber(static_cast<Display*>(window.xDisplay())), POLLIN, 0};
        if (!done()) poll(&fd, 1, 10);
    }
    return done();
}

}  // namespace

// A maximised window keeps the size it had before as its normal size, and one that opens maximised goes
// back to the size it was given when it is unmaximised: the maximised size used to be kept as the normal
// one, so that every later start opened maximised with no other size to go back to.
TEST_F(X11WindowFit, AMaximisedWindowKeepsItsNormalSizeAndGoesBackToIt) {
    if (!testsupport::onPath("wmctrl")) GTEST_SKIP() << "no wmctrl";
    plat::X11WindowOptions options;
    options.fitToScreen = true;
    options.keptWidth = 500;
    options.keptHeight = 900;
    auto window = open(1920, 1080, options);
    ASSERT_TRUE(window);
    auto maximise = [&](const plat::X11Window& w, const char* how) {
        const std::string command =
            "wmctrl -i -r " + std::to_string(w.xWindow()) + " -b " + how + ",maximized_vert,maximized_horz";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    };
    maximise(*window, "add");
    ASSERT_TRUE(until(*window, [&] { return window->isMaximised() && window->pixelWidth() > 1000; }));
    EXPECT_EQ(window->normalWidth(), 500);
    EXPECT_EQ(window->normalHeight(), 900);
    window.reset();

    options.maximised = true;
    window = plat::X11Window::create(options);
    ASSERT_TRUE(window && window->waitUntilVisible(60));
    ASSERT_TRUE(until(*window, [&] { return window->isMaximised() && window->pixelWidth() > 1000; }));
    maximise(*window, "remove");
    EXPECT_TRUE(until(*window,
                      [&] {
                          return !window->isMaximised() && window->pixelWidth() == 500 &&
                                 window->pixelHeight() == 900;
                      }))
        << window->pixelWidth() << "x" << window->pixelHeight();
    EXPECT_EQ(window->normalWidth(), 500);
}

// A window that opens fullscreen under a manager is mapped (and shown) at its normal size and then asks for
// fullscreen, as a maximised one does: mapped fullscreen from the start, it left the manager to make up the
// size to give back (mutter's, a title bar shorter at every start). Leaving fullscreen gives the size back.
TEST_F(X11WindowFit, AWindowOpeningFullscreenIsShownAtItsNormalSizeFirst) {
    if (!testsupport::onPath("wmctrl")) GTEST_SKIP() << "no wmctrl";
    plat::X11WindowOptions options;
    options.fitToScreen = options.fullscreen = true;
    options.keptWidth = 500;
    options.keptHeight = 900;
    server = std::make_unique<testsupport::XServer>();
    ASSERT_TRUE(server->start({"-screen", "0", "1920x1080x24"}) && server->startWindowManager());
    auto window = plat::X11Window::create(options);
    ASSERT_TRUE(window);
    int firstShown = 0;
    window->setWindowEventHandler([&](plat::X11Window::WindowEvent e) {
        if (e == plat::X11Window::WindowEvent::Exposed && !firstShown) firstShown = window->pixelWidth();
    });
    ASSERT_TRUE(until(*window, [&] { return window->isFullscreen() && window->pixelWidth() == 1920; }));
    EXPECT_EQ(firstShown, 500);
    const std::string leave = "wmctrl -i -r " + std::to_string(window->xWindow()) + " -b remove,fullscreen";
    ASSERT_EQ(std::system(leave.c_str()), 0);
    EXPECT_TRUE(until(*window, [&] { return !window->isFullscreen() && window->pixelHeight() == 900; }))
        << window->pixelWidth() << "x" << window->pixelHeight();
    EXPECT_EQ(window->normalWidth(), 500);
}

// A window manager killed outright leaves the root's _NET_SUPPORTING_WM_CHECK behind. A window it names that
// is gone, or that does not name itself, is no manager: the window's start asks it for no frame, where it
// used to wait three seconds for an answer that never came.
TEST(X11WindowPlacing, AKilledManagersLeftoversAreNoManager) {
    if (!testsupport::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::XServer server;
    ASSERT_TRUE(server.start());
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    auto name = [&](Window on, Window named) {
        const long value = static_cast<long>(named);
        XChangeProperty(d, on, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(d, False);
    };
    const Window check = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    const Window app = XCreateSimpleWindow(d, root, 0, 0, 64, 64, 0, 0, 0);
    using plat::X11WindowPlacing;
    name(root, check);  // a window of someone else's, which says nothing of a manager
    EXPECT_FALSE(X11WindowPlacing::managerRunning(d));
    name(check, check);  // as a running manager has it
    EXPECT_TRUE(X11WindowPlacing::managerRunning(d));
    XDestroyWindow(d, check);  // the manager is killed
    XSync(d, False);
    EXPECT_FALSE(X11WindowPlacing::managerRunning(d));
    const X11WindowPlacing::FrameExtents frame = X11WindowPlacing::frameExtents(d, app);
    EXPECT_TRUE(frame.left == 0 && frame.right == 0 && frame.top == 0 && frame.bottom == 0);
    XCloseDisplay(d);
}

// Opened fullscreen and maximised, it is so from its ask to the manager's answer: a close then kept neither.
TEST_F(X11WindowFit, TheStatesAskedAtTheStartHoldUntilTheManagerAnswers) {
    server = std::make_unique<testsupport::XServer>();
    Display* d = server->start() ? XOpenDisplay(nullptr) : nullptr;
    ASSERT_NE(d, nullptr);
    const long root = long(DefaultRootWindow(d));
    XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&root), 1);
    XCloseDisplay(d);  // the root names itself as a running manager's check, and no manager answers
    plat::X11WindowOptions options;
    options.fullscreen = options.maximised = true;
    auto window = plat::X11Window::create(options);
    ASSERT_TRUE(window && window->waitUntilVisible(60));
    EXPECT_TRUE(window->isFullscreen() && window->isMaximised());
}
