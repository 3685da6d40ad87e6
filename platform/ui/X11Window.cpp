#include "platform/ui/X11Window.h"

#include <EGL/eglext.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/base/Log.h"
#include "platform/ui/X11WindowIdentity.h"
#include "platform/ui/X11WindowPlacing.h"

namespace plat {

// What Xlib's handlers learn about one connection; made with the display and, like it, never freed.
struct X11Window::Connection {
    Display* display = nullptr;
    bool lost = false;
    unsigned long window = 0;
    bool windowGone = false;
    bool errorSaid = false;  // an error about the window other than its being gone, said in one line
};

namespace {

std::vector<X11Window::Connection*>& connections() {
    static auto* all = new std::vector<X11Window::Connection*>();
    return *all;
}

// Instead of Xlib's exit: the connection is marked lost, and the Xlib call that met the loss returns.
// The program then leaves its own way, through the background, without another X call.
void connectionLostExit(Display*, void* connection) {
    static_cast<X11Window::Connection*>(connection)->lost = true;
}

// Lost once either side of the connection has met the loss: xcb may meet it first (the shared picture's
// requests go there), and Xlib, which has not, would make its next request on a connection it then gives
// up in the middle of that request.
bool lost(X11Window::Connection& connection) {
    if (!connection.lost && xcb_connection_has_error(XGetXCBConnection(connection.display)))
        connection.lost = true;
    return connection.lost;
}

// The window's owner says it in its own line.
int quietIOError(Display*) {
    return 0;
}

int (*previousErrorHandler)(Display*, XErrorEvent*) = nullptr;

// Another client may destroy the window at any moment from its creation on, before its DestroyNotify is
// read too: requests that name it then fail harmlessly, and say it is gone. Any other error about the
// window is a fault of this program's requests, said in one line the first time (a frame's requests would
// repeat it every frame) and never fatal. Any error about something else goes where it went before.
int windowErrors(Display* display, XErrorEvent* error) {
    for (X11Window::Connection* c : connections()) {
        if (c->display == display && c->window && error->resourceid == c->window) {
            if (error->error_code == BadWindow || error->error_code == BadDrawable) {
                c->windowGone = true;
            } else if (!c->errorSaid) {
                c->errorSaid = true;
                char text[128] = "";
                XGetErrorText(display, error->error_code, text, sizeof text);
                logError(
                    "X11Window: the X server refused a request about the window: %s (error %d, request "
                    "%d.%d); later such errors are not said",
                    text, error->error_code, error->request_code, error->minor_code);
            }
            return 0;
        }
    }
    return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}

// Holds every other client off from its making to the end of its scope, however the scope ends; a lost
// connection has no grab left to release.
class ServerGrab {
  public:
    explicit ServerGrab(X11Window::Connection& connection) : connection_(connection) {
        XGrabServer(connection_.display);
    }
    ~ServerGrab() {
        if (lost(connection_)) return;
        XUngrabServer(connection_.display);
        XFlush(connection_.display);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    X11Window::Connection& connection_;
};

Display* dpy(void* display) {
    return static_cast<Display*>(display);
}

std::string latin1ToUtf8(const char* bytes, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

EGLDisplay eglDisplayFor(Display* display) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay egl = EGL_NO_DISPLAY;
    if (getPlatformDisplay) egl = getPlatformDisplay(EGL_PLATFORM_X11_KHR, display, nullptr);
    if (egl == EGL_NO_DISPLAY) egl = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(display));
    return egl;
}

}  // namespace

std::unique_ptr<X11Window> X11Window::create(const X11WindowOptions& options) {
    if (!(options.scale > 0.05 && options.scale <= 8.0) || options.width <= 0 || options.height <= 0 ||
        options.width > 16384 || options.height > 16384) {
        logError("X11Window: bad window size %dx%d at scale %g", options.width, options.height,
                 options.scale);
        return nullptr;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        logError("X11Window: cannot open the X display \"%s\"", XDisplayName(nullptr));
        return nullptr;
    }
    std::unique_ptr<X11Window> window(new X11Window());
    window->display_ = display;
    window->connection_ = new Connection{display};
    connections().push_back(window->connection_);
    XSetIOErrorExitHandler(display, &connectionLostExit, window->connection_);
    XSetIOErrorHandler(&quietIOError);
    if (auto previous = XSetErrorHandler(&windowErrors); previous != &windowErrors)
        previousErrorHandler = previous;
    int screen = DefaultScreen(display);
    // Made at the picture's own size first: the window manager's frame is measured on it before it is shown.
    // Its background is black: where only the picture is put in it, the server paints the bars itself, over
    // whatever a resize (which forgets the window's contents) or an expose uncovers.
    Window xw = XCreateSimpleWindow(
        display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(options.width),
        static_cast<unsigned>(options.height), 0, BlackPixel(display, screen), BlackPixel(display, screen));
    window->window_ = xw;
    window->connection_->window = xw;
    XSelectInput(display, xw,
                 ButtonPressMask | ButtonReleaseMask | Button1MotionMask | KeyPressMask | KeyReleaseMask |
                     FocusChangeMask | StructureNotifyMask | ExposureMask | PropertyChangeMask);
    // The connection may be lost at any step of the making (the server ends, or drops this client): the
    // making ends there, said in the loss's own line, with no request on the connection after it.
    auto lostInTheMaking = [&window] {
        if (!window->connectionLost()) return false;
        window->lossReported_ = true;
        logError("X11Window: the connection to the X display was lost");
        return true;
    };
    // It stops at a loss, which is said here.
    X11WindowIdentity::apply(display, xw, options);
    if (lostInTheMaking()) return nullptr;
    window->startupId_ = options.startupId;
    window->place(options);
    if (lostInTheMaking()) return nullptr;
    // WM_PROTOCOLS and the two it names, in one round trip that may meet the loss.
    char* protocolNames[] = {const_cast<char*>("WM_PROTOCOLS"), const_cast<char*>("WM_DELETE_WINDOW"),
                             const_cast<char*>("_NET_WM_PING")};
    Atom atoms[3] = {};
    const bool interned = XInternAtoms(display, protocolNames, 3, False, atoms) != 0;
    if (lostInTheMaking()) return nullptr;
    if (!interned) {
        logError("X11Window: the X server did not name the window's protocols");
        return nullptr;
    }
    XChangeProperty(display, xw, atoms[0], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms + 1), 2);
    window->deleteAtom_ = atoms[1];

    window->eglDisplay_ = eglDisplayFor(display);
    EGLint major = 0, minor = 0;
    const bool initialised =
        window->eglDisplay_ != EGL_NO_DISPLAY && eglInitialize(window->eglDisplay_, &major, &minor);
    // EGL meeting the loss as it looks at the display is the loss, not a display EGL cannot use.
    if (lostInTheMaking()) {
        window->eglDisplay_ = EGL_NO_DISPLAY;
        return nullptr;
    }
    if (!initialised) {
        logError("X11Window: EGL cannot use the X display (error 0x%04X)", eglGetError());
        window->eglDisplay_ = EGL_NO_DISPLAY;
        return nullptr;
    }
    XMapWindow(display, xw);
    XFlush(display);
    return window;
}

namespace {

// Asks the manager to add or remove states of the window (_NET_WM_STATE's message, as an application).
void askState(Display* display, Window window, Atom stateAtom, bool on, Atom first, Atom second = 0) {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = stateAtom;
    request.xclient.format = 32;
    request.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
    request.xclient.data.l[1] = static_cast<long>(first);
    request.xclient.data.l[2] = static_cast<long>(second);
    request.xclient.data.l[3] = 1;  // asked by an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(display);
}

}  // namespace

void X11Window::setFullscreen(bool on) {
    if (isGone() || !stateAtom_) return;
    if (!on) fullscreenAsked_ = false;
    askState(dpy(display_), window_, stateAtom_, on, fullscreenAtom_);
}

void X11Window::readState() {
    if (connectionLost()) return;
    const std::vector<long> state =
        X11WindowPlacing::longProperty(display_, window_, "_NET_WM_STATE", XA_ATOM);
    auto has = [&](unsigned long atom) {
        return std::find(state.begin(), state.end(), static_cast<long>(atom)) != state.end();
    };
    const bool was[] = {fullscreen_, maximisedVert_, maximisedHorz_};
    fullscreen_ = has(fullscreenAtom_);
    maximisedVert_ = has(maximisedVertAtom_);
    maximisedHorz_ = has(maximisedHorzAtom_);
    const std::vector<long> wmState =
        X11WindowPlacing::longProperty(display_, window_, "WM_STATE", wmStateAtom_);
    hidden_ = has(hiddenAtom_) || (!wmState.empty() && wmState[0] == IconicState);
    // The manager rewrites the state for focus and the like: only a change of these is the state's.
    if (was[0] != fullscreen_ || was[1] != maximisedVert_ || was[2] != maximisedHorz_) {
        if (fullscreenAsked_ || maximiseAsked_) answered(was[0], was[1], was[2]);
        stateChanged(was[0], was[1], was[2]);
    }
    updateMinimised();
}

// Managers rewrite the state before they answer (as they map and focus the window), with the asked states
// missing: only a change of them answers. One that shows an asked state grants it; one that takes a state
// away or adds one not asked puts the window in another state (the manager's own, or the player's through
// it), which the window follows from then on.
void X11Window::answered(bool wasFullscreen, bool wasVert, bool wasHorz) {
    const bool addedMaximised = (!wasVert && maximisedVert_) || (!wasHorz && maximisedHorz_);
    const bool other = (wasFullscreen && !fullscreen_) || (wasVert && !maximisedVert_) ||
                       (wasHorz && !maximisedHorz_) || (!wasFullscreen && fullscreen_ && !fullscreenAsked_) ||
                       (addedMaximised && !maximiseAsked_);
    if (fullscreen_ || other) fullscreenAsked_ = false;
    if ((maximisedVert_ && maximisedHorz_) || other) maximiseAsked_ = false;
}

void X11Window::updateMinimised() {
    const bool minimised = unmapped_ || hidden_;
    if (minimised == minimised_) return;
    minimised_ = minimised;
    // Back on screen, it is visible again once the server has shown it (exposed) since its map.
    visible_ = !minimised && exposed_;
    if (onWindow_) onWindow_(minimised ? WindowEvent::Minimised : WindowEvent::Restored);
}

bool X11Window::handleWindowKey(void* raw) {
    auto* key = static_cast<XKeyEvent*>(raw);
    const KeySym sym = XLookupKeysym(key, 0);
    const bool alt = (key->state & Mod1Mask) != 0;
    if (sym == XK_F11 || (alt && (sym == XK_Return || sym == XK_KP_Enter))) {
        setFullscreen(!fullscreen_);
    } else if (sym == XK_Escape && fullscreen_) {
        setFullscreen(false);
    } else {
        return false;
    }
    swallowedKey_ = key->keycode;
    return true;
}

X11Window::~X11Window() {
    detach();
    if (display_ && window_ && !isGone()) {
        XDestroyWindow(dpy(display_), window_);
        XFlush(dpy(display_));
    }
    // The X connection and its EGL display stay open for the life of the process: terminating EGL
    // unloads the driver, whose remaining allocations would then look like leaks, and EGL keeps using the
    // connection until it is terminated.
    if (display_) {
        static std::vector<void*>* kept = new std::vector<void*>();
        kept->push_back(display_);
    }
}

bool X11Window::connectionLost() const {
    return connection_ && lost(*connection_);
}

EGLNativeWindowType X11Window::nativeWindow() const {
    return reinterpret_cast<EGLNativeWindowType>(static_cast<uintptr_t>(window_));
}

void X11Window::attach(RunLoop& loop) {
    detach();
    loop_ = &loop;
    watch_ = loop.watchFd(ConnectionNumber(dpy(display_)), RunLoop::kReadable,
                          [this](int, unsigned) { processEvents(); });
    // QueuedAfterReading also takes the events xcb read into its own queue while waiting for a reply (the
    // shared picture's round trips): the descriptor no longer wakes the loop for those.
    queueCheck_ = loop.addBeforeWait([this] {
        // A loss met elsewhere (a present's request) is said here, before the loop waits for nothing.
        if (connectionLost()) return lossReported_ ? 0 : (processEvents(), 1);
        if (XEventsQueued(dpy(display_), QueuedAfterReading) <= 0) return 0;
        return processEvents();
    });
}

void X11Window::detach() {
    if (loop_ && watch_) loop_->unwatchFd(watch_);
    if (loop_ && queueCheck_) loop_->removeBeforeWait(queueCheck_);
    loop_ = nullptr;
    watch_ = 0;
    queueCheck_ = 0;
}

int X11Window::processEvents() {
    int count = 0;
    Display* display = dpy(display_);
    while (!connectionLost() && XPending(display) > 0 && !connectionLost()) {
        XEvent event;
        XNextEvent(display, &event);
        if (connectionLost()) break;
        handle(&event);
        ++count;
    }
    if (connectionLost() && !lossReported_) {
        lossReported_ = true;
        visible_ = false;
        // Its descriptor would stay readable (at its end) and wake the loop for nothing.
        detach();
        logError("X11Window: the connection to the X display was lost");
        if (onWindow_) onWindow_(WindowEvent::ConnectionLost);
    }
    return count;
}

bool X11Window::whileItExists(const std::function<void()>& make) {
    if (isGone() || connection_->windowGone) return false;
    Display* display = dpy(display_);
    const ServerGrab grab(*connection_);
    XWindowAttributes attributes;
    // A window already destroyed answers with an error, which windowErrors takes.
    const bool exists = XGetWindowAttributes(display, window_, &attributes) != 0 &&
                        !connection_->windowGone && !connectionLost();
    if (exists) make();
    return exists;
}

void X11Window::endStartup() {
    if (startupId_.empty() || isGone()) return;
    X11WindowIdentity::endStartup(display_, window_, startupId_);
    startupId_.clear();
}

bool X11Window::waitUntilVisible(double maxSeconds) {
    // Real time on purpose: the X server is outside the process and does not follow a virtual clock.
    RealClock real;
    const int64_t end = real.monotonicMicros() + static_cast<int64_t>(maxSeconds * 1e6);
    while (!visible_) {
        processEvents();
        if (visible_ || isGone()) break;
        int64_t left = end - real.monotonicMicros();
        if (left <= 0) break;
        pollfd pfd{ConnectionNumber(dpy(display_)), POLLIN, 0};
        poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left / 1000 + 1, 100)));
    }
    return visible_;
}

void X11Window::handle(void* raw) {
    XEvent& event = *static_cast<XEvent*>(raw);
    if (event.type == ButtonPress || event.type == ButtonRelease) {
        lastX_ = event.xbutton.x;
        lastY_ = event.xbutton.y;
    } else if (event.type == MotionNotify) {
        lastX_ = event.xmotion.x;
        lastY_ = event.xmotion.y;
    }
    switch (event.type) {
        case ButtonPress:
            if (event.xbutton.button == Button1 && !buttonDown_) {
                buttonDown_ = true;
                if (onPointer_)
                    onPointer_({PointerEvent::Down, double(event.xbutton.x), double(event.xbutton.y)});
            }
            break;
        case MotionNotify:
            if (buttonDown_ && onPointer_)
                onPointer_({PointerEvent::Move, double(event.xmotion.x), double(event.xmotion.y)});
            break;
        case ButtonRelease:
            if (event.xbutton.button == Button1 && buttonDown_) {
                buttonDown_ = false;
                if (onPointer_)
                    onPointer_({PointerEvent::Up, double(event.xbutton.x), double(event.xbutton.y)});
            }
            break;
        case KeyPress:
        case KeyRelease: {
            if (event.type == KeyPress && handleWindowKey(&event.xkey)) break;
            if (event.type == KeyRelease && event.xkey.keycode == swallowedKey_) {
                swallowedKey_ = 0;
                break;
            }
            char buffer[32];
            KeySym keysym = 0;
            int length = XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
            KeyEvent key{event.type == KeyPress, keysym, {}};
            if (key.down && length > 0) key.text = latin1ToUtf8(buffer, length);
            if (onKey_) onKey_(key);
            break;
        }
        case FocusIn:
        case FocusOut:
            // A grab's start and end (a manager's while the window is dragged or resized) move no focus;
            // nor do the events of the window under the pointer while the focus follows the pointer.
            if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab ||
                event.xfocus.detail == NotifyPointer)
                break;
            if (event.type == FocusIn) {
                if (onWindow_) onWindow_(WindowEvent::Focused);
                break;
            }
            // A lost finger would otherwise stay down forever.
            if (buttonDown_) {
                buttonDown_ = false;
                if (onPointer_) onPointer_({PointerEvent::Cancel, lastX_, lastY_});
            }
            if (onWindow_) onWindow_(WindowEvent::Unfocused);
            break;
        case MapNotify:
            if (event.xmap.window != window_) break;
            unmapped_ = false;
            updateMinimised();
            if (maximiseWhenMapped_ && !connectionLost()) {
                maximiseWhenMapped_ = false;
                maximiseAsked_ = true;
                askState(dpy(display_), window_, stateAtom_, true, maximisedVertAtom_, maximisedHorzAtom_);
            }
            if (fullscreenWhenMapped_ && !connectionLost()) {
                fullscreenWhenMapped_ = false;
                fullscreenAsked_ = true;
                askState(dpy(display_), window_, stateAtom_, true, fullscreenAtom_);
            }
            break;
        case UnmapNotify:
            if (event.xunmap.window != window_) break;
            unmapped_ = true;
            exposed_ = false;
            updateMinimised();
            break;
        case Expose:
            if (event.xexpose.count > 0) break;  // more of the same exposure follow
            exposed_ = true;
            if (!minimised_) visible_ = true;
            if (!minimised_ && onWindow_) onWindow_(WindowEvent::Exposed);
            break;
        case ConfigureNotify:
            // The manager's own (synthetic) notices may tell of a size the window no longer has.
            if (event.xconfigure.window == window_ && !event.xconfigure.send_event) {
                pixelWidth_ = event.xconfigure.width;
                pixelHeight_ = event.xconfigure.height;
                configuredSinceState_ = true;
                // A size that covers the monitor is fullscreen's, whichever the manager said first. Taken
                // outside fullscreen and maximised, a size may still be the one the manager gives before it
                // says the state: stateChanged drops it then.
                if (isNormal() && !(pixelWidth_ == monitor_.width && pixelHeight_ == monitor_.height) &&
                    takeSizeAsNormal())
                    takenSinceState_ = true;
            }
            break;
        case PropertyNotify:
            if (event.xproperty.window == window_ &&
                (event.xproperty.atom == stateAtom_ || event.xproperty.atom == wmStateAtom_))
                readState();
            break;
        case DestroyNotify:
            if (event.xdestroywindow.window == window_ && !destroyed_) {
                destroyed_ = true;
                visible_ = false;
                connection_->windowGone = true;
                logError("X11Window: the window was destroyed");
                if (onWindow_) onWindow_(WindowEvent::Destroyed);
            }
            break;
        case ClientMessage:
            if (X11WindowIdentity::answerPing(display_, &event)) break;
            if (static_cast<unsigned long>(event.xclient.data.l[0]) == deleteAtom_) {
                // An event is read once: a close read before anyone listens is kept for the way out.
                closeRequested_ = true;
                if (onWindow_) onWindow_(WindowEvent::CloseRequested);
            }
            break;
        default:
            break;
    }
}

}  // namespace plat
