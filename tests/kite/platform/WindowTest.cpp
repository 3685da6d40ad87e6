// The window binding against a real X server: a private Xvfb display, real clicks through xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "kite/core/KTDirector.h"
#include "kite/layers/KTLayer.h"
#include "kite/nodes/KTScene.h"
#include "kite/platform/KTApplication.h"
#include "kite/platform/KTEGLView.h"
#include "kite/platform/linux/EAGLView.h"
#include "kite/platform/linux/KTDisplayLink.h"
#include "kite/platform/linux/KTGLLayer.h"
#include "kite/platform/linux/KTWindowDriver.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/X11Window.h"
#include "tests/support/XServer.h"

// Last: Xlib defines macros (None, Bool) that clash with other headers.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace kite;

namespace {

class PaintNode : public KTNode {
  public:
    static PaintNode* create() {
        auto* node = new PaintNode();
        node->init();
        return ktAutorelease(node);
    }
    // Through the GL view, in design points: in a window the frame lies where the picture lies.
    void draw() override {
        ++draws;
        glEnable(GL_SCISSOR_TEST);
        KTEGLView::sharedOpenGLView()->setScissorInPoints(80, 142, 160, 284);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
    }
    int draws = 0;
};

class WindowApp : public KTApplication {
  public:
    bool applicationDidFinishLaunching() override {
        KTDirector* director = KTDirector::sharedDirector();
        KTEGLView* glView = KTEGLView::sharedOpenGLView();
        director->setOpenGLView(glView);
        glView->setDesignResolutionSize(320, 568, kResolutionExactFit);
        KTScene* scene = KTScene::create();
        node = PaintNode::create();
        scene->addChild(node);
        // A magenta corner drawn through the viewport: the picture's bottom left.
        scene->addChild(KTLayerColor::create(ktc4(255, 0, 255, 255), 50, 50));
        director->runWithScene(scene);
        return true;
    }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
    PaintNode* node = nullptr;
};

template <typename Pred>
bool runUntil(Pred done) {
    for (int i = 0; i < 2000 && !done(); ++i) plat::RunLoop::main().runOnce(0.01);
    return done();
}

}  // namespace

TEST(KTWindowDriver, WindowShowsTheFrameAndAClickReachesTheView) {
    if (!testsupport::onPath("Xvfb") || !testsupport::onPath("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    testsupport::XServer server;
    ASSERT_TRUE(server.start());

    auto driver = KTWindowDriver::create(1.0);
    ASSERT_TRUE(driver);
    KTWindowDriver::Lifecycle quiet;  // focus changes of a bare X server must not pause the test's frames
    driver->setLifecycle(quiet);
    ASSERT_TRUE(driver->window().waitUntilVisible());

    std::vector<std::pair<EAGLView::TouchPhase, std::pair<float, float>>> touches;
    EAGLView::setTouchReceiver(
        [&](EAGLView::TouchPhase phase, int count, const intptr_t*, const float* xs, const float* ys) {
            if (count == 1) touches.push_back({phase, {xs[0], ys[0]}});
        });

    WindowApp app;
    ASSERT_TRUE(driver->launch(app));
    ASSERT_TRUE(runUntil([&] { return app.node->draws >= 5; }));
    // Stop drawing so the window keeps the frame we compare with.
    KTDirector::sharedDirector()->stopAnimation();
    plat::RunLoop::main().runOnce(0.05);

    auto view = EAGLView::sharedEGLView();
    auto frame = view->readPixels();
    ASSERT_EQ(frame.size(), 640u * 1136u * 4u);

    Display* display = static_cast<Display*>(driver->window().xDisplay());
    XImage* image = XGetImage(display, driver->window().xWindow(), 0, 0, 640, 1136, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    int mismatches = 0;
    for (int y = 0; y < 1136; y += 7) {
        for (int x = 0; x < 640; x += 7) {
            unsigned long p = XGetPixel(image, x, y);
            int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            const uint8_t* q = frame.data() + (static_cast<size_t>(y) * 640 + x) * 4;
            if (std::abs(r - q[0]) > 2 || std::abs(g - q[1]) > 2 || std::abs(b - q[2]) > 2) ++mismatches;
        }
    }
    unsigned long middle = XGetPixel(image, 320, 568), corner = XGetPixel(image, 10, 1130);
    XDestroyImage(image);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(middle & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(corner & 0xFFFFFF, 0xFF00FFu);  // GL's bottom-left corner is the window's bottom-left

    std::string click =
        "xdotool mousemove --window " + std::to_string(driver->window().xWindow()) + " 300 500 click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    ASSERT_TRUE(runUntil([&] { return touches.size() >= 2; }));
    EAGLView::setTouchReceiver(nullptr);
    EXPECT_EQ(touches[0].first, EAGLView::TouchPhase::Began);
    EXPECT_EQ(touches[1].first, EAGLView::TouchPhase::Ended);
    EXPECT_FLOAT_EQ(touches[0].second.first, 300);  // window pixels are surface pixels at scale 1
    EXPECT_FLOAT_EQ(touches[0].second.second, 500);
}

namespace {

// Sends the window a close from another client, as a window manager does, and waits until the server has
// handled it.
void sendClose(const plat::X11Window& window) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window.xWindow();
    close.xclient.message_type = XInternAtom(other, "WM_PROTOCOLS", 0);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(other, "WM_DELETE_WINDOW", 0));
    XSendEvent(other, close.xclient.window, 0, NoEventMask, &close);
    XSync(other, False);
    XCloseDisplay(other);
}

}  // namespace

// A close read by a lifecycle whose close does nothing is kept, and the loop stops on it all the same.
TEST(KTWindowDriver, AKeptCloseStopsTheMainLoop) {
    if (!testsupport::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::XServer server;
    ASSERT_TRUE(server.start());
    auto driver = KTWindowDriver::create(1.0);
    ASSERT_TRUE(driver);
    driver->setLifecycle({});
    sendClose(driver->window());
    // Far past the moment the close is read, a busy machine's too.
    bool gaveUp = false;
    const auto limit = plat::RunLoop::main().addTimer(60, [&] {
        gaveUp = true;
        plat::RunLoop::main().stop();
    });
    driver->run();
    plat::RunLoop::main().cancelTimer(limit);
    EXPECT_TRUE(driver->window().closeRequested());
    EXPECT_FALSE(gaveUp);
}

// A close that a round trip of the window's own (a present's) has read on its way leaves the connection
// quiet: the pass of the loop that follows takes it, with nothing else to wake it. Xlib's round trip leaves
// it in Xlib's queue; one through xcb (the shared picture's put) leaves it in xcb's, which Xlib counts only
// once it reads.
TEST(KTWindowDriver, ACloseAlreadyReadByARoundTripIsTakenBeforeTheLoopWaits) {
    if (!testsupport::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    testsupport::XServer server;
    ASSERT_TRUE(server.start());
    for (bool throughXcb : {false, true}) {
        SCOPED_TRACE(throughXcb ? "xcb" : "Xlib");
        auto driver = KTWindowDriver::create(1.0);
        ASSERT_TRUE(driver && driver->window().waitUntilVisible());
        driver->setLifecycle({});
        while (plat::RunLoop::main().runOnce(0) > 0) {
        }
        sendClose(driver->window());
        auto* display = static_cast<Display*>(driver->window().xDisplay());
        if (throughXcb) {
            xcb_connection_t* connection = XGetXCBConnection(display);
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        } else {
            XSync(display, False);  // its answer comes after the close, which it reads on the way
            ASSERT_GT(XEventsQueued(display, QueuedAlready), 0);
        }
        plat::RunLoop::main().runOnce(0);
        EXPECT_TRUE(driver->window().closeRequested());
    }
}

// A minimised window draws nothing, and nothing wakes the loop: no timer is set on it when it waits, and the
// close sent then ends the run in the next pass.
TEST(KTWindowDriver, AMinimisedWindowLeavesTheLoopNothingToWakeFor) {
    if (!testsupport::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    testsupport::XServer server;
    ASSERT_TRUE(server.start());
    auto driver = KTWindowDriver::create(1.0);
    ASSERT_TRUE(driver && driver->window().waitUntilVisible());
    bool minimised = false;
    KTWindowDriver::Lifecycle lifecycle;
    lifecycle.enterBackground = [&] { minimised = true; };
    driver->setLifecycle(lifecycle);
    WindowApp app;
    ASSERT_TRUE(driver->launch(app));
    ASSERT_TRUE(runUntil([&] { return app.node->draws >= 2; }));
    KTDirector::sharedDirector()->pause();  // a few frames a second, as when focus is lost
    auto* display = static_cast<Display*>(driver->window().xDisplay());
    XUnmapWindow(display, driver->window().xWindow());
    XSync(display, False);
    auto& loop = plat::RunLoop::main();
    bool gaveUp = false;  // far past the moment the close is read, a busy machine's too
    const auto limit = loop.addTimer(600, [&] { gaveUp = true, loop.stop(); });
    int passes = 0;
    bool timerSet = true;
    const auto look = loop.addBeforeWait([&] {
        if (minimised && passes++ == 0) {
            timerSet = loop.nextTimerDueMicros() < loop.timerDueMicros(limit);
            sendClose(driver->window());
        }
        return 0;
    });
    driver->run();
    loop.removeBeforeWait(look);
    loop.cancelTimer(limit);
    KTDirector::sharedDirector()->resume();
    EXPECT_FALSE(timerSet);
    // The pass that sent the close, one that may have found it not yet arrived and waited, the one that
    // read it.
    EXPECT_LE(passes, 3);
    EXPECT_FALSE(gaveUp);
}

namespace {

unsigned long windowPixel(const plat::X11Window& window, int x, int y) {
    XImage* image =
        XGetImage(static_cast<Display*>(window.xDisplay()), window.xWindow(), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xFFFFFF : ~0ul;
    if (image) XDestroyImage(image);
    return pixel;
}

}  // namespace

// Under a window manager, after a resize, a maximise and F11's fullscreen, the picture keeps its shape
// between black bars, a click on its middle is a touch at the view's middle, and a click in a bar is no
// touch: clicks used to be scaled by the size the window opened at, and the picture stretched over it all.
TEST(KTWindowDriver, ThePictureAndTouchesFollowTheWindowsSize) {
    if (!testsupport::onPath("Xvfb") || !testsupport::onPath("xdotool") || !testsupport::onPath("wmctrl"))
        GTEST_SKIP() << "Xvfb, xdotool or wmctrl is not installed";
    testsupport::XServer server;
    ASSERT_TRUE(server.start({"-screen", "0", "1920x1080x24"}) && server.startWindowManager());
    plat::X11WindowOptions options;
    options.fitToScreen = true;
    auto driver = KTWindowDriver::create(options);
    ASSERT_TRUE(driver);
    driver->setLifecycle({});
    plat::X11Window& window = driver->window();
    ASSERT_TRUE(window.waitUntilVisible());
    std::vector<std::pair<float, float>> touches;  // where each began, in the view's pixels
    EAGLView::setTouchReceiver(
        [&](EAGLView::TouchPhase phase, int, const intptr_t*, const float* xs, const float* ys) {
            if (phase == EAGLView::TouchPhase::Began) touches.push_back({xs[0], ys[0]});
        });
    WindowApp app;
    ASSERT_TRUE(driver->launch(app));
    const std::string id = std::to_string(window.xWindow());
    auto run = [&](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; };

    auto check = [&](const char* state, const std::function<bool()>& reached) {
        SCOPED_TRACE(state);
        const int drawn = app.node->draws;
        ASSERT_TRUE(runUntil([&] { return reached() && app.node->draws >= drawn + 3; }));
        const plat::X11Rect p = window.pictureRect();
        const bool sideBars = p.width < window.pixelWidth();
        ASSERT_TRUE(sideBars || p.height < window.pixelHeight());
        const int cx = p.x + p.width / 2, cy = p.y + p.height / 2;
        const int barX = sideBars ? p.x / 2 : cx, barY = sideBars ? cy : p.y / 2;
        // The green middle half of the picture ends a quarter in from its edge. A configure the manager
        // makes clears the window until the next frame is put in it.
        const int ex = sideBars ? p.x + p.width * 3 / 4 : cx, ey = sideBars ? cy : p.y + p.height * 3 / 4;
        EXPECT_TRUE(
            runUntil([&] { return windowPixel(window, ex - 6 * sideBars, ey - 6 * !sideBars) == 0xFF00u; }));
        EXPECT_EQ(windowPixel(window, ex + 6 * sideBars, ey + 6 * !sideBars), 0u);
        EXPECT_EQ(windowPixel(window, barX, barY), 0u);
        // Drawn at the window's scale the right way up: the magenta corner is the picture's bottom left.
        EXPECT_TRUE(runUntil([&] { return windowPixel(window, p.x + 2, p.y + p.height - 3) == 0xFF00FFu; }));
        EXPECT_EQ(windowPixel(window, p.x + 2, p.y + 2), 0u);
        // A click in the bar, then one on the middle (320, 568): only the second is a touch.
        touches.clear();
        for (auto [x, y] : {std::pair{barX, barY}, std::pair{cx, cy}})
            run("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) +
                " click 1");
        ASSERT_TRUE(runUntil([&] { return !touches.empty(); }));
        EXPECT_NEAR(touches[0].first, 320, 2.5);
        EXPECT_NEAR(touches[0].second, 568, 2.5);
    };
    run("xdotool windowsize " + id + " 400 1000");
    check("resized", [&] { return window.pixelWidth() == 400 && window.pixelHeight() == 1000; });
    run("wmctrl -i -r " + id + " -b add,maximized_vert,maximized_horz");
    check("maximised", [&] { return window.pixelWidth() > 1800; });
    run("xdotool key --window " + id + " F11");
    check("fullscreen", [&] { return window.isFullscreen() && window.pixelHeight() == 1080; });
    run("xdotool key --window " + id + " Escape");
    EXPECT_TRUE(runUntil([&] { return !window.isFullscreen() && window.pixelHeight() < 1080; }));
    EAGLView::setTouchReceiver(nullptr);
    KTDirector::sharedDirector()->stopAnimation();
}

// The bars beside the picture are black whatever the surface held: a new surface is black anyway, so this
// one is painted white all over first. The picture is the right way up: its magenta corner at the bottom.
TEST(KTX11GLLayer, TheBarsAreBlackWhateverTheSurfaceHeld) {
    if (!testsupport::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    testsupport::XServer server;
    ASSERT_TRUE(server.start());
    auto window = plat::X11Window::create();
    ASSERT_TRUE(window && window->waitUntilVisible());
    KTX11GLLayer layer(*window);
    layer.setDrawableSize(100, 100);  // a square picture in the 640 x 1136 window: bars above and below
    auto renderer = KTES2Renderer::create(0, GL_RGB565, nullptr, false, 0, layer);
    ASSERT_TRUE(renderer && renderer->drawsIntoSurface());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(1, 1, 1, 1);  // the surface white all over
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(renderer->resizeFromLayer(layer));
    const KTGLLayer::Box p = layer.picture();
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 640);
    glEnable(GL_SCISSOR_TEST);  // the frame's own clear, as the director's
    glScissor(p.x, p.y, p.width, p.height);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(p.x, p.y, 20, 20);
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    renderer->present(layer);
    EXPECT_EQ(windowPixel(*window, 320, 568), 0x00FF00u);
    EXPECT_EQ(windowPixel(*window, 5, 883), 0xFF00FFu);
    EXPECT_EQ(windowPixel(*window, 5, 253), 0x00FF00u);
    EXPECT_EQ(windowPixel(*window, 320, 100), 0u);
    EXPECT_EQ(windowPixel(*window, 10, 1130), 0u);
    renderer.reset();
}

// The window at half size on a private Xvfb, with shared memory or without (its frames then go through the
// window's own surface); what a manager does to it is sent on its own connection.
class EveryWindowManager : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!testsupport::onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        const std::vector<std::string> withoutSharedMemory{"-extension", "MIT-SHM"};
        ASSERT_TRUE(server.start(GetParam() ? withoutSharedMemory : std::vector<std::string>{}) &&
                    (driver = KTWindowDriver::create(0.5)));
        driver->setLifecycle({[&] { ++lost; }, [&] { ++got; }, [&] { ++away; }, [&] { ++back; }, {}});
        d = static_cast<Display*>(driver->window().xDisplay());
        w = driver->window().xWindow();
    }
    void taken() {  // what the server has done by now, as the window takes it
        XSync(d, False);
        driver->window().processEvents();
    }
    void state(const char* name) {  // the manager's _NET_WM_STATE: that one, or none
        const long atom = name ? long(XInternAtom(d, name, False)) : 0;
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XInternAtom(d, "ATOM", False), 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&atom), name ? 1 : 0);
        taken();
    }
    testsupport::XServer server;
    std::unique_ptr<KTWindowDriver> driver;
    Display* d = nullptr;
    Window w = 0;
    int lost = 0, got = 0, away = 0, back = 0;
};

// mutter minimises a window by hiding it, mapped still: the game played on. WM_STATE Iconic alone says it
// too.
TEST_P(EveryWindowManager, AHiddenWindowIsMinimisedThoughMapped) {
    state("_NET_WM_STATE_HIDDEN");
    state(nullptr);
    EXPECT_TRUE(away == 1 && back == 1) << away << " " << back;
    const long iconic[] = {IconicState, 0};
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    XChangeProperty(d, w, wmState, wmState, 32, PropModeReplace, (const unsigned char*)iconic, 2), taken();
    EXPECT_EQ(away, 2);
}

// A grab's focus events (a manager's while it drags the window) were taken as changes: the game paused.
TEST_P(EveryWindowManager, AGrabIsNoChangeOfFocus) {
    XSetInputFocus(d, w, RevertToNone, CurrentTime);  // a focus, then a grab's loss and return
    XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XUngrabKeyboard(d, CurrentTime);
    taken();
    EXPECT_TRUE(got == 1 && lost == 0) << got << " " << lost;
}

// Alt-tab moves the focus while the manager holds the keyboard: that is a change of focus all the same.
TEST_P(EveryWindowManager, AFocusChangeUnderAGrabIsOne) {
    XSetInputFocus(d, w, RevertToNone, CurrentTime);
    XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSetInputFocus(d, None, RevertToNone, CurrentTime);
    XUngrabKeyboard(d, CurrentTime);
    taken();
    EXPECT_TRUE(got == 1 && lost == 1) << got << " " << lost;
}

// xfwm4 gives a window it maximises its size before it says the state: that size was kept as the player's.
TEST_P(EveryWindowManager, TheNormalSizeIsNoMaximisedOneWhenTheSizeComesFirst) {
    XResizeWindow(d, w, 320, driver->window().workArea().height);
    state("_NET_WM_STATE_MAXIMIZED_VERT");
    EXPECT_EQ(driver->window().normalHeight(), 568);
}

// xfwm4 and mutter give the size back before they clear the maximised state: that size is the player's.
TEST_P(EveryWindowManager, TheSizeGivenBackBeforeTheStateClearsIsTaken) {
    state("_NET_WM_STATE_MAXIMIZED_VERT");
    XResizeWindow(d, w, 320, driver->window().workArea().height), taken();
    XResizeWindow(d, w, 300, 500), taken();
    state(nullptr);
    EXPECT_EQ(driver->window().normalHeight(), 500);
}

// An uncovered window (cleared, exposed) stayed black until the paused game's next frame: none comes here.
TEST_P(EveryWindowManager, AnUncoveredPictureIsBackAtOnce) {
    WindowApp app;
    ASSERT_TRUE(driver->launch(app) && runUntil([&] { return app.node->draws >= 2; }));
    KTDirector::sharedDirector()->stopAnimation();
    XClearArea(d, w, 0, 0, 0, 0, True);
    taken();
    EXPECT_EQ(windowPixel(driver->window(), 160, 284), 0x00FF00u);
}

INSTANTIATE_TEST_SUITE_P(SharedMemory, EveryWindowManager, ::testing::Values(false, true));
