#pragma once
// Where the window opens, and at what size: the monitor it opens on and the part of it that panels and docks
// leave free, the frame the window manager will add around it, and the fit of the picture in the window.
// X11Window::place, which sizes the window from them, is kept with them (X11WindowPlacing.cpp).
#include <vector>

#include "platform/ui/X11Window.h"

namespace plat {

class X11WindowPlacing {
  public:
    struct FrameExtents {
        int left = 0, right = 0, top = 0, bottom = 0;
    };

    // A property of 32-bit items (CARDINAL or ATOM, `type` the Atom) of `window`; empty when it is missing.
    // `display` is the Xlib Display*.
    static std::vector<long> longProperty(void* display, unsigned long window, const char* name,
                                          unsigned long type);
    // The monitor the window opens on and the part of it that panels and docks leave free.
    static void screenArea(void* display, int screen, X11Rect* monitor, X11Rect* area);
    // Whether a window manager runs on the display (its _NET_SUPPORTING_WM_CHECK window is there and names
    // itself); a manager that was killed leaves the root's property behind, and no manager is said then.
    static bool managerRunning(void* display);
    // What the window manager's frame will add around the (unmapped) window: nothing, at once, when no
    // manager runs.
    static FrameExtents frameExtents(void* display, unsigned long window);
};

}  // namespace plat
