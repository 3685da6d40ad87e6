// Meets a window on the X display of DISPLAY with faults of its own making, and says how it went:
//   platform_window_faults grab     whileItExists with a making that throws, then asks the server for
//                                   something on a connection of its own: prints "answered" when another
//                                   client is served again, "held off" when none was within 10 s
//   platform_window_faults errors   three requests about the window that the server refuses (not because
//                                   the window is gone); prints "survived" once they were all answered
//   platform_window_faults close    another client asks the window to close, as a window manager does, and
//                                   the window reads it before anyone listens: prints "kept" once the
//                                   window says it was asked, "lost" when it still does not after 10 s
//   platform_window_faults lost     the connection goes while only xcb knows it: prints "lost" once said
//   platform_window_faults picture  the connection goes after a frame went through shared memory, and the
//                                   next frame is smaller: prints "lost" once said
//   platform_window_faults making STEP ICON...
//                                   the server drops this client at a step of the window's making (icons:
//                                   just before the icons are sent; extents: as the manager is asked for its
//                                   frame; egl: as EGL looks at the display): prints "no window" when the
//                                   making ended, "a window" when it did not see the loss
// Exits 2 when no window could be made. An Xlib request on a connection already lost (which Xlib gives up
// in the middle of, or loops on) ends the program at once with status 3 and a line saying which.
#include <GLES2/gl2.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/media/GLContext.h"
#include "platform/ui/X11Window.h"

// Last: Xlib's macros clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

namespace {

bool lostConnection(Display* display) {
    return xcb_connection_has_error(XGetXCBConnection(display)) != 0;
}

// The step of the window's making at which the server drops this client, and the window it knows it by.
const char* dropAt = "";
Display* seenDisplay = nullptr;
unsigned long seenWindow = 0;

// Another client has the server drop this one, and waits until the server has done it.
void dropThisClient() {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    std::free(xcb_request_check(other, xcb_kill_client_checked(other, static_cast<uint32_t>(seenWindow))));
    xcb_disconnect(other);
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Each Xlib request starts here.
extern "C" __attribute__((visibility("default"))) void* _XGetRequest(Display* display, unsigned char type,
                                                                     size_t length) {
    if (lostConnection(display)) {
        std::fprintf(stderr, "request %u on the lost connection\n", type);
        _exit(3);
    }
    static const auto library = next<void* (*)(Display*, unsigned char, size_t)>("_XGetRequest");
    return library(display, type, length);
}

// Where Xlib writes; a request it cannot write keeps it here for ever on a lost connection.
extern "C" __attribute__((visibility("default"))) void _XSend(Display* display, const char* data, long size) {
    static int sinceLoss = 0;
    if (lostConnection(display) && ++sinceLoss > 1000) {
        std::fputs("Xlib keeps writing to the lost connection\n", stderr);
        _exit(3);
    }
    static const auto library = next<void (*)(Display*, const char*, long)>("_XSend");
    library(display, data, size);
}

extern "C" __attribute__((visibility("default"))) int XChangeProperty(Display* display, Window window,
                                                                      Atom property, Atom type, int format,
                                                                      int mode, const unsigned char* data,
                                                                      int count) {
    seenDisplay = display;
    seenWindow = window;
    if (std::strcmp(dropAt, "icons") == 0 && property == XInternAtom(display, "_NET_WM_PID", True))
        dropThisClient();
    static const auto library =
        next<int (*)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int)>("XChangeProperty");
    return library(display, window, property, type, format, mode, data, count);
}

extern "C" __attribute__((visibility("default"))) int XSendEvent(Display* display, Window window,
                                                                 Bool propagate, long mask, XEvent* event) {
    if (std::strcmp(dropAt, "extents") == 0 && event->type == ClientMessage &&
        event->xclient.message_type == XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", True))
        dropThisClient();
    static const auto library = next<int (*)(Display*, Window, Bool, long, XEvent*)>("XSendEvent");
    return library(display, window, propagate, mask, event);
}

extern "C" __attribute__((visibility("default"))) EGLBoolean eglInitialize(EGLDisplay display, EGLint* major,
                                                                           EGLint* minor) {
    // Met inside EGL's call: EGL may ask nothing of the server as it starts, so a round trip meets it.
    if (std::strcmp(dropAt, "egl") == 0 && seenDisplay) {
        dropThisClient();
        xcb_connection_t* own = XGetXCBConnection(seenDisplay);
        std::free(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));
    }
    static const auto library = next<EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*)>("eglInitialize");
    return library(display, major, minor);
}

namespace {

bool anotherClientIsServed(xcb_connection_t* other) {
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(other);
    xcb_flush(other);
    pollfd readable{xcb_get_file_descriptor(other), POLLIN, 0};
    if (poll(&readable, 1, 10000) != 1) return false;
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(other, cookie, nullptr);
    std::free(reply);
    return reply != nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : 0;
    std::free(reply);
    return found;
}

void askToClose(xcb_connection_t* other, uint32_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(other, "WM_PROTOCOLS");
    event.data.data32[0] = atom(other, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(other, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
}

}  // namespace

int main(int argc, char** argv) {
    // As the game: a write to a connection whose other end is gone fails instead of ending the program.
    signal(SIGPIPE, SIG_IGN);
    if (argc >= 3 && std::strcmp(argv[1], "making") == 0) {
        dropAt = argv[2];
        plat::X11WindowOptions options;
        options.iconFiles.assign(argv + 3, argv + argc);
        std::puts(plat::X11Window::create(options) ? "a window" : "no window");
        return 0;
    }
    if (argc != 2) return 64;
    auto window = plat::X11Window::create();
    if (!window) return 2;
    auto* display = static_cast<Display*>(window->xDisplay());
    if (std::strcmp(argv[1], "grab") == 0) {
        // Connected first: a new client may have to wait for the grab's end to be let in at all.
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(other)) return 2;
        try {
            window->whileItExists([] { throw std::runtime_error("the surface could not be made"); });
        } catch (const std::runtime_error&) {
        }
        std::puts(anotherClientIsServed(other) ? "answered" : "held off");
        xcb_disconnect(other);
        return 0;
    }
    if (std::strcmp(argv[1], "close") == 0) {
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(other)) return 2;
        askToClose(other, static_cast<uint32_t>(window->xWindow()));
        for (int i = 0; i < 100 && !window->closeRequested(); ++i) {
            window->processEvents();
            pollfd readable{ConnectionNumber(display), POLLIN, 0};
            if (!window->closeRequested()) poll(&readable, 1, 100);
        }
        std::puts(window->closeRequested() ? "kept" : "lost");
        xcb_disconnect(other);
        return 0;
    }
    if (std::strcmp(argv[1], "lost") == 0) {
        // A state change waits in Xlib's queue; the server drops this client, and xcb meets it first.
        XChangeProperty(display, window->xWindow(), XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                        PropModeReplace, nullptr, 0);
        XSync(display, False);
        xcb_connection_t *other = xcb_connect(nullptr, nullptr), *own = XGetXCBConnection(display);
        std::free(xcb_request_check(other, xcb_kill_client_checked(other, uint32_t(window->xWindow()))));
        std::free(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));
        // As F11 would: nothing is asked of the connection.
        window->setFullscreen(true);
        window->processEvents();
        std::puts(window->connectionLost() ? "lost" : "not lost");
        xcb_disconnect(other);
        return 0;
    }
    if (std::strcmp(argv[1], "picture") == 0) {
        if (!window->waitUntilVisible(60)) return 2;
        std::unique_ptr<plat::GLContext> context;
        window->whileItExists([&] {
            context = plat::GLContext::createForWindow(window->eglDisplay(), window->nativeWindow(), {},
                                                       window->xDisplay());
        });
        if (!context || !context->presentsThroughSharedMemory()) return 2;
        glClear(GL_COLOR_BUFFER_BIT);
        if (!context->present()) return 2;
        seenWindow = window->xWindow();
        dropThisClient();
        context->setPresentedBox(0, 0, context->width() / 2, context->height() / 2);
        glClear(GL_COLOR_BUFFER_BIT);
        context->present();
        window->processEvents();
        std::puts(window->connectionLost() ? "lost" : "not lost");
        return 0;
    }
    if (std::strcmp(argv[1], "errors") == 0) {
        // A window cannot become its own child: BadMatch, naming the window.
        for (int i = 0; i < 3; ++i) XReparentWindow(display, window->xWindow(), window->xWindow(), 0, 0);
        XSync(display, False);
        std::puts("survived");
        return 0;
    }
    return 64;
}
