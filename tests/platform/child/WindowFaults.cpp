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
//   platform_window_faults unheard  xcb gives the connection up on its own side while the window is watched
//                                   on a run loop: prints "said" when one pass of the loop heard the loss
//   platform_window_faults making icons|extents|egl ICON...   dropped by the server as the window is made
// Exits 2 when no window could be made; 3, with a line, at an Xlib request on a lost connection.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/media/GLContext.h"
#include "platform/ui/X11Window.h"

// Last: Xlib's macros clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#define EXPORTED extern "C" __attribute__((visibility("default")))
#define NEXT(name) reinterpret_cast<decltype(&name)>(dlsym(RTLD_NEXT, #name))

static const char* step = "none";  // the step of the window's making at which the server drops this client
static Display* seen = nullptr;

// Another client has the server drop this one and waits until it has; `meet`: a round trip then meets it.
static void drop(bool meet = false) {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    std::free(xcb_request_check(other, xcb_kill_client_checked(other, XGContextFromGC(DefaultGC(seen, 0)))));
    xcb_disconnect(other);
    if (meet) XSync(seen, False);
}

// Every Xlib request. The making's properties (its names, which go out with its icons) and its first event
// (the manager asked for its frame) are where the server drops it.
EXPORTED void* _XGetRequest(Display* d, unsigned char type, size_t length) {
    if (xcb_connection_has_error(XGetXCBConnection(d)) && std::fprintf(stderr, "request %u lost\n", type))
        std::_Exit(3);
    seen = d;
    if (!std::strcmp(step, type == X_ChangeProperty ? "icons" : type == X_SendEvent ? "extents" : "")) drop();
    using Next = void* (*)(Display*, unsigned char, size_t);
    return reinterpret_cast<Next>(dlsym(RTLD_NEXT, "_XGetRequest"))(d, type, length);
}

// EGL may ask nothing of the server as it starts: the loss is met inside its call all the same.
EXPORTED EGLBoolean eglInitialize(EGLDisplay display, EGLint* major, EGLint* minor) {
    if (!std::strcmp(step, "egl")) drop(true);
    return NEXT(eglInitialize)(display, major, minor);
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
    signal(SIGPIPE, SIG_IGN);  // as the game: a write to a connection that is gone fails, and no more
    if (argc >= 3 && std::strcmp(argv[1], "making") == 0) {
        step = argv[2];
        plat::X11WindowOptions options;
        options.iconFiles.assign(argv + 3, argv + argc);
        return std::puts(plat::X11Window::create(options) ? "a window" : "no window") < 0;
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
        auto gl = plat::GLContext::createForWindow(window->eglDisplay(), window->nativeWindow(), {}, display);
        if (!gl || !gl->presentsThroughSharedMemory() || !gl->present()) return 2;
        // A state change waits in Xlib's queue; the server drops this client, and xcb meets it first, in a
        // smaller frame's shared picture. Then F11, which asks nothing of the connection.
        XChangeProperty(display, window->xWindow(), XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                        PropModeReplace, nullptr, 0);
        XSync(display, False);
        drop();
        gl->setPresentedBox(0, 0, gl->width() / 2, gl->height() / 2);
        gl->present();
        window->setFullscreen(true);
        window->processEvents();
        std::puts(window->connectionLost() ? "lost" : "not lost");
        return 0;
    }
    if (std::strcmp(argv[1], "unheard") == 0) {
        int heard = 0;
        window->setWindowEventHandler([&heard](plat::X11Window::WindowEvent e) {
            heard += e == plat::X11Window::WindowEvent::ConnectionLost;
        });
        if (!window->waitUntilVisible()) return 2;
        XSync(display, False);
        window->processEvents();
        window->attach(plat::RunLoop::main());
        // A request longer than the server takes: xcb ends the connection, the server hears nothing, and
        // nothing comes in on the connection to wake the loop.
        xcb_connection_t* c = XGetXCBConnection(display);
        const std::vector<char> name(size_t{xcb_get_maximum_request_length(c)} * 4);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<uint32_t>(window->xWindow()),
                            XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<uint32_t>(name.size()),
                            name.data());
        if (!window->connectionLost()) return 2;
        plat::RunLoop::main().runOnce(0);
        std::puts(heard == 1 ? "said" : "unsaid");
        window->detach();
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
