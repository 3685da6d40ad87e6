#include "platform/ui/X11WindowPlacing.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/base/Clock.h"
#include "platform/base/Log.h"

namespace plat {

namespace {

Display* dpy(void* display) {
    return static_cast<Display*>(display);
}

// Once the connection is lost, Xlib gives up on it in the middle of the next request: none is made.
bool lost(Display* display) {
    return xcb_connection_has_error(XGetXCBConnection(display)) != 0;
}

// A property of 32-bit items (CARDINAL or ATOM); empty when it is missing or the connection is lost.
std::vector<long> longProperty(Display* display, Window window, const char* name, Atom type) {
    std::vector<long> out;
    if (lost(display)) return out;
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None || lost(display)) return out;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 1024, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data) {
        // Xlib hands 32-bit items over as longs.
        if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        XFree(data);
    }
    return out;
}

X11Rect intersect(const X11Rect& a, const X11Rect& b) {
    const int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width),
              bottom = std::min(a.y + a.height, b.y + b.height);
    return {x, y, std::max(0, right - x), std::max(0, bottom - y)};
}

// The monitor the window opens on (the primary one, else the first RandR knows, else the whole root) and
// the part of it that panels and docks leave free.
void screenArea(Display* display, int screen, X11Rect* monitor, X11Rect* area) {
    const Window root = RootWindow(display, screen);
    *monitor = {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    int eventBase = 0, errorBase = 0, count = 0;
    if (!lost(display) && XRRQueryExtension(display, &eventBase, &errorBase) && !lost(display)) {
        if (XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count)) {
            int chosen = 0;
            for (int i = 0; i < count; ++i)
                if (monitors[i].primary) chosen = i;
            if (count > 0 && monitors[chosen].width > 0 && monitors[chosen].height > 0)
                *monitor = {monitors[chosen].x, monitors[chosen].y, monitors[chosen].width,
                            monitors[chosen].height};
            XRRFreeMonitors(monitors);
        }
    }
    const std::vector<long> work = longProperty(display, root, "_NET_WORKAREA", XA_CARDINAL);
    const std::vector<long> desktop = longProperty(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    const size_t at = desktop.empty() || desktop[0] < 0 ? 0 : static_cast<size_t>(desktop[0]) * 4;
    if (work.size() >= at + 4) {
        const X11Rect free =
            intersect(*monitor, {int(work[at]), int(work[at + 1]), int(work[at + 2]), int(work[at + 3])});
        if (free.width > 0 && free.height > 0) {
            *area = free;
            return;
        }
    }
    // Nobody says where the panels are: keep clear of the edges, where they usually sit.
    const int margin = std::max(16, std::min(monitor->width, monitor->height) / 20);
    *area = {monitor->x + margin, monitor->y + margin, std::max(1, monitor->width - 2 * margin),
             std::max(1, monitor->height - 2 * margin)};
}

using FrameExtents = X11WindowPlacing::FrameExtents;

bool supports(Display* display, const char* name) {
    if (lost(display)) return false;
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) return false;
    const std::vector<long> all =
        longProperty(display, DefaultRootWindow(display), "_NET_SUPPORTED", XA_ATOM);
    return std::find(all.begin(), all.end(), static_cast<long>(atom)) != all.end();
}

bool checkFailed = false;

int noteCheckError(Display*, XErrorEvent*) {
    checkFailed = true;
    return 0;
}

// The root's _NET_SUPPORTING_WM_CHECK names a window that exists and names itself the same way. A manager
// killed outright leaves the root's property behind, naming a window that is gone (or, its id taken again,
// a window of another client's that says nothing of it).
bool managerRunning(Display* display) {
    const std::vector<long> named =
        longProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (named.size() != 1 || named[0] == 0) return false;
    // The window may be gone: the server's refusal is this check's answer, not an error of the program's.
    // Earlier requests' errors go to their own handler first.
    if (lost(display)) return false;
    XSync(display, False);
    if (lost(display)) return false;
    checkFailed = false;
    const auto previous = XSetErrorHandler(&noteCheckError);
    const std::vector<long> own =
        longProperty(display, static_cast<Window>(named[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (!lost(display)) XSync(display, False);
    XSetErrorHandler(previous);
    return !checkFailed && own.size() == 1 && own[0] == named[0];
}

// What the window manager's frame will add around the (unmapped) window: asked of the manager, which sets
// _NET_FRAME_EXTENTS; a manager that does not answer gets a generous guess, and no manager adds nothing
// (nor waits for an answer). The wait ends at a lost connection, with nothing asked of it after.
FrameExtents frameExtents(Display* display, Window window) {
    const Window root = DefaultRootWindow(display);
    if (!managerRunning(display)) return {};
    const FrameExtents guess{8, 8, 40, 8};
    if (!supports(display, "_NET_REQUEST_FRAME_EXTENTS") || lost(display)) return guess;
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    if (lost(display)) return guess;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    // Real time on purpose: the manager is another process. Its answer normally takes a round trip or two;
    // on a busy machine the guess, which errs on the large side, still keeps the window inside.
    RealClock real;
    const int64_t end = real.monotonicMicros() + 3000000;
    while (!lost(display)) {
        XSync(display, False);
        const std::vector<long> e = longProperty(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        if (e.size() >= 4) return {int(e[0]), int(e[1]), int(e[2]), int(e[3])};
        pollfd pfd{ConnectionNumber(display), POLLIN, 0};
        if (real.monotonicMicros() >= end) break;
        poll(&pfd, 1, 10);
    }
    return guess;
}

}  // namespace

std::vector<long> X11WindowPlacing::longProperty(void* display, unsigned long window, const char* name,
                                                 unsigned long type) {
    return plat::longProperty(dpy(display), window, name, type);
}

void X11WindowPlacing::screenArea(void* display, int screen, X11Rect* monitor, X11Rect* area) {
    plat::screenArea(dpy(display), screen, monitor, area);
}

bool X11WindowPlacing::managerRunning(void* display) {
    return plat::managerRunning(dpy(display));
}

X11WindowPlacing::FrameExtents X11WindowPlacing::frameExtents(void* display, unsigned long window) {
    return plat::frameExtents(dpy(display), window);
}

X11Rect fitPicture(int windowWidth, int windowHeight, int pictureWidth, int pictureHeight) {
    if (windowWidth <= 0 || windowHeight <= 0 || pictureWidth <= 0 || pictureHeight <= 0) return {};
    X11Rect r;
    // Whichever side of the window is the narrower for the picture's shape sets the scale.
    if (int64_t(windowWidth) * pictureHeight <= int64_t(windowHeight) * pictureWidth) {
        r.width = windowWidth;
        r.height = std::min(
            windowHeight, static_cast<int>(std::lround(double(windowWidth) * pictureHeight / pictureWidth)));
    } else {
        r.height = windowHeight;
        r.width = std::min(
            windowWidth, static_cast<int>(std::lround(double(windowHeight) * pictureWidth / pictureHeight)));
    }
    r.width = std::max(1, r.width);
    r.height = std::max(1, r.height);
    r.x = (windowWidth - r.width) / 2;
    r.y = (windowHeight - r.height) / 2;
    return r;
}

void X11Window::place(const X11WindowOptions& options) {
    Display* display = dpy(display_);
    const Window xw = window_;
    pictureWidth_ = options.width;
    pictureHeight_ = options.height;
    screenArea(display, DefaultScreen(display), &monitor_, &workArea_);
    const FrameExtents frame = frameExtents(display, xw);
    // A connection lost on the way is asked nothing more: the window's making ends at the loss.
    if (lost(display)) return;
    const int roomWidth = workArea_.width - frame.left - frame.right;
    const int roomHeight = workArea_.height - frame.top - frame.bottom;
    const int minWidth = std::max(1, options.minWidth), minHeight = std::max(1, options.minHeight);
    auto fits = [&](int w, int h) { return w <= roomWidth && h <= roomHeight; };
    int width = 0, height = 0;
    if (!options.fitToScreen) {
        width = std::max(1, static_cast<int>(std::lround(options.width * options.scale)));
        height = std::max(1, static_cast<int>(std::lround(options.height * options.scale)));
        if (!fits(width, height))
            logWarning(
                "X11Window: the window of %dx%d pixels (scale %g) and its frame do not fit the screen's free "
                "area of %dx%d",
                width, height, options.scale, workArea_.width, workArea_.height);
    } else if (options.keptWidth >= minWidth && options.keptHeight >= minHeight &&
               options.keptWidth <= 16384 && options.keptHeight <= 16384 &&
               fits(options.keptWidth, options.keptHeight)) {
        width = options.keptWidth;
        height = options.keptHeight;
    } else {
        const double s = std::min(double(std::max(1, roomWidth)) / options.width,
                                  double(std::max(1, roomHeight)) / options.height);
        width = std::max(minWidth, static_cast<int>(std::floor(options.width * s)));
        height = std::max(minHeight, static_cast<int>(std::floor(options.height * s)));
    }
    pixelWidth_ = normalWidth_ = width;
    pixelHeight_ = normalHeight_ = height;
    scale_ = double(width) / options.width;
    // Centred in the free area, frame and all: the position is the frame's top left corner.
    const int x = workArea_.x + std::max(0, (workArea_.width - width - frame.left - frame.right) / 2);
    const int y = workArea_.y + std::max(0, (workArea_.height - height - frame.top - frame.bottom) / 2);
    XMoveResizeWindow(display, xw, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (XSizeHints* hints = XAllocSizeHints()) {
        hints->flags = PMinSize | USPosition | USSize;
        hints->min_width = std::min(minWidth, width);
        hints->min_height = std::min(minHeight, height);
        hints->x = x;
        hints->y = y;
        hints->width = width;
        hints->height = height;
        XSetWMNormalHints(display, xw, hints);
        XFree(hints);
    }
    // In one round trip, which may meet the loss: none is asked after it.
    const char* atomNames[] = {"_NET_WM_STATE",
                               "_NET_WM_STATE_FULLSCREEN",
                               "_NET_WM_STATE_MAXIMIZED_VERT",
                               "_NET_WM_STATE_MAXIMIZED_HORZ",
                               "_NET_WM_STATE_HIDDEN",
                               "WM_STATE"};
    char* names[std::size(atomNames)];
    for (size_t i = 0; i < std::size(atomNames); ++i) names[i] = const_cast<char*>(atomNames[i]);
    Atom atoms[std::size(atomNames)] = {};
    if (!XInternAtoms(display, names, static_cast<int>(std::size(names)), False, atoms) || lost(display))
        return;
    stateAtom_ = atoms[0];
    fullscreenAtom_ = atoms[1];
    maximisedVertAtom_ = atoms[2];
    maximisedHorzAtom_ = atoms[3];
    hiddenAtom_ = atoms[4];
    wmStateAtom_ = atoms[5];
    // Without a manager the window says its own state before it is mapped. Fullscreen and maximised are
    // asked of a running manager once it has mapped the window at its normal size instead: one that maps
    // a window in either state from the start makes up the size to give back on its own (smaller than the
    // window's by its title bar, or when the window fills the work area's height, as the fitted picture
    // does), and that size would be kept as the player's.
    std::vector<long> state;
    const bool managed = (options.fullscreen || options.maximised) && managerRunning(display);
    if (options.fullscreen && managed) {
        fullscreenWhenMapped_ = true;
    } else if (options.fullscreen) {
        state.push_back(static_cast<long>(fullscreenAtom_));
    }
    if (options.maximised && managed) {
        maximiseWhenMapped_ = true;
    } else if (options.maximised) {
        state.push_back(static_cast<long>(maximisedVertAtom_));
        state.push_back(static_cast<long>(maximisedHorzAtom_));
        maximisedVert_ = maximisedHorz_ = true;
    }
    if (!state.empty() && !lost(display))
        XChangeProperty(display, xw, stateAtom_, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state.data()), static_cast<int>(state.size()));
}

bool X11Window::looksManaged(int width, int height, bool vert, bool horz, bool fullscreen) {
    Display* display = dpy(display_);
    X11Rect monitor, area;
    screenArea(display, DefaultScreen(display), &monitor, &area);
    if (fullscreen && width >= monitor.width && height >= monitor.height) return true;
    if (!vert && !horz) return false;
    // The frame as it is now, which a manager may thin for a maximised window: a size that fills the area
    // with the frame it had is all the more a maximised one.
    const std::vector<long> e = longProperty(display, window_, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    const FrameExtents frame =
        e.size() >= 4 ? FrameExtents{int(e[0]), int(e[1]), int(e[2]), int(e[3])} : FrameExtents{};
    return (!vert || height + frame.top + frame.bottom >= area.height) &&
           (!horz || width + frame.left + frame.right >= area.width);
}

void X11Window::stateChanged(bool wasFullscreen, bool wasVert, bool wasHorz) {
    const bool wasNormal = !wasFullscreen && !wasVert && !wasHorz;
    if (wasNormal && !isNormal()) {
        // A manager that sizes the window before it says the state (xfwm4) has had the state's size taken
        // as the normal one: the size before it is. One that says the state first has not, and the size
        // taken last is the player's, which no maximised or fullscreen size looks like.
        if (takenSinceState_ &&
            looksManaged(normalWidth_, normalHeight_, maximisedVert_, maximisedHorz_, fullscreen_)) {
            normalWidth_ = previousWidth_;
            normalHeight_ = previousHeight_;
        }
    } else if (!wasNormal && isNormal() && configuredSinceState_) {
        // The size given back before the state said so (xfwm4 and mutter unmaximising): the normal one,
        // unless it is the state's own size still, which a size given afterwards replaces.
        if (!looksManaged(pixelWidth_, pixelHeight_, wasVert, wasHorz, wasFullscreen)) takeSizeAsNormal();
    }
    takenSinceState_ = false;
    configuredSinceState_ = false;
}

bool X11Window::takeSizeAsNormal() {
    if (pixelWidth_ == normalWidth_ && pixelHeight_ == normalHeight_) return false;
    previousWidth_ = normalWidth_;
    previousHeight_ = normalHeight_;
    normalWidth_ = pixelWidth_;
    normalHeight_ = pixelHeight_;
    return true;
}

}  // namespace plat
