// Presents in a window on the X display of DISPLAY as the game does. Arguments: "descriptor" or "segment"
// (how the frames may be shared), then what is done to it (words joined by commas):
//   plain          nothing
//   own-ipc        the program is in an IPC namespace of its own (unshare, before it connects)
//   refuse-attach  the server is sent an attach it refuses (read-only flag 2) instead of each shared attach
//   refuse-put     the first shared put after "go" reaches past the memory's end, which the server refuses
//   no-memory      from "go" on, no shared memory can be made
//   overwrite      after the last present returns, the program writes red into the shared memory at once,
//                  while the server is held off by a grab of its own that it lets go of only where the
//                  present waits for the server (or, when the present did not wait, after writing)
//   banded         the frames are read back in bands, as for a driver that cannot pack the server's rows
//   box            only a box of the white surface is presented: red in GL's (0, 0, 320, 300) at first,
//                  then the frame in GL's (100, 700, 400, 300)
// After a red first frame it prints "ready <window id>" and waits for a line on its input: the test resizes
// the window meanwhile. Then it presents a frame (which takes the new size) and one of green top rows and
// blue bottom rows (all blue with overwrite), and prints
// "shown <window id> <descriptor|segment|socket> <width> <height> <shared puts> <window surfaces> <seals>".
// It exits 0 when its input ends; 2 when no window or surface could be made; 3 when a present fails;
// 4 when the namespace cannot be made.
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/media/GLContext.h"
#include "platform/ui/X11Window.h"

// Last: Xlib's macros clash with other headers (None, below, is the colour format's).
#include <X11/Xlib.h>
#undef None

namespace {

std::string fault;
bool has(const char* word) {
    return ("," + fault + ",").find("," + std::string(word) + ",") != std::string::npos;
}
bool armed = false;  // the fault applies from now on
int sharedPuts = 0;
int windowSurfaces = 0;
int seals = -1;             // of the memory last handed over by descriptor
uint8_t* memory = nullptr;  // this program's own view of the memory last shared
size_t memoryBytes = 0;
Display* holder = nullptr;  // the connection that holds the server off

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void letGo() {
    if (!holder) return;
    XUngrabServer(holder);
    XFlush(holder);
    holder = nullptr;
}

void fill(int x, int y, int width, int height, float r, float g, float b) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, width, height);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// Green top rows and blue bottom rows in the box of GL's pixels.
void drawHalves(int x, int y, int width, int height, bool allBlue) {
    fill(x, y, width, height, 0, 0, 1);
    if (!allBlue) fill(x, y + height / 2, width, height - height / 2, 0, 1, 0);
}

}  // namespace

// The platform's calls into libxcb-shm and libc come here first (the program defines the names).
extern "C" {

xcb_void_cookie_t xcb_shm_attach_fd_checked(xcb_connection_t* c, xcb_shm_seg_t seg, int32_t fd,
                                            uint8_t readOnly) {
    static const auto real = next<decltype(&xcb_shm_attach_fd_checked)>("xcb_shm_attach_fd_checked");
    seals = fcntl(fd, F_GET_SEALS);
    struct stat status {};
    if (fstat(fd, &status) == 0 && status.st_size > 0) {
        if (memory) munmap(memory, memoryBytes);
        memoryBytes = static_cast<size_t>(status.st_size);
        memory = static_cast<uint8_t*>(mmap(nullptr, memoryBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    }
    return real(c, seg, fd, has("refuse-attach") ? 2 : readOnly);
}

xcb_void_cookie_t xcb_shm_attach_checked(xcb_connection_t* c, xcb_shm_seg_t seg, uint32_t shmid,
                                         uint8_t readOnly) {
    static const auto real = next<decltype(&xcb_shm_attach_checked)>("xcb_shm_attach_checked");
    shmid_ds status{};
    if (shmctl(static_cast<int>(shmid), IPC_STAT, &status) == 0) {
        memoryBytes = status.shm_segsz;
        memory = static_cast<uint8_t*>(shmat(static_cast<int>(shmid), nullptr, 0));
    }
    return real(c, seg, shmid, has("refuse-attach") ? 2 : readOnly);
}

xcb_void_cookie_t xcb_shm_put_image_checked(xcb_connection_t* c, xcb_drawable_t drawable, xcb_gcontext_t gc,
                                            uint16_t totalWidth, uint16_t totalHeight, uint16_t srcX,
                                            uint16_t srcY, uint16_t srcWidth, uint16_t srcHeight,
                                            int16_t dstX, int16_t dstY, uint8_t depth, uint8_t format,
                                            uint8_t sendEvent, xcb_shm_seg_t seg, uint32_t offset) {
    static const auto real = next<decltype(&xcb_shm_put_image_checked)>("xcb_shm_put_image_checked");
    ++sharedPuts;
    if (armed && has("refuse-put")) {
        armed = false;
        offset = 0x7FFFFF00;
    }
    return real(c, drawable, gc, totalWidth, totalHeight, srcX, srcY, srcWidth, srcHeight, dstX, dstY, depth,
                format, sendEvent, seg, offset);
}

// Where a present waits for the server's answer: the server may go on from here.
xcb_get_geometry_reply_t* xcb_get_geometry_reply(xcb_connection_t* c, xcb_get_geometry_cookie_t cookie,
                                                 xcb_generic_error_t** error) {
    static const auto real = next<decltype(&xcb_get_geometry_reply)>("xcb_get_geometry_reply");
    letGo();
    return real(c, cookie, error);
}

EGLSurface eglCreateWindowSurface(EGLDisplay display, EGLConfig config, EGLNativeWindowType window,
                                  const EGLint* attributes) {
    static const auto real = next<decltype(&eglCreateWindowSurface)>("eglCreateWindowSurface");
    ++windowSurfaces;
    return real(display, config, window, attributes);
}

int memfd_create(const char* name, unsigned flags) noexcept {
    static const auto real = next<int (*)(const char*, unsigned)>("memfd_create");
    if (armed && has("no-memory")) {
        errno = ENOMEM;
        return -1;
    }
    return real(name, flags);
}

int shmget(key_t key, size_t size, int flags) noexcept {
    static const auto real = next<int (*)(key_t, size_t, int)>("shmget");
    if (armed && has("no-memory")) {
        errno = ENOMEM;
        return -1;
    }
    return real(key, size, flags);
}
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string transport = argv[1];
    fault = argv[2];
    if (has("own-ipc") && unshare(CLONE_NEWIPC) != 0) {
        std::perror("unshare");
        return 4;
    }
    auto window = plat::X11Window::create();
    if (!window || !window->waitUntilVisible()) return 2;
    std::unique_ptr<plat::GLContext> context;
    plat::GLContextOptions options;
    options.color = plat::GLColorFormat::RGBA8888;
    options.depth = plat::GLDepthFormat::None;
    options.shareByDescriptor = transport == "descriptor";
    options.readStraight = !has("banded");
    const bool box = has("box");
    window->whileItExists([&] {
        context = plat::GLContext::createForWindow(window->eglDisplay(), window->nativeWindow(), options,
                                                   window->xDisplay());
    });
    if (!context) return 2;
    if (box) {
        fill(0, 0, context->width(), context->height(), 1, 1, 1);
        fill(0, 0, 320, 300, 1, 0, 0);
        context->setPresentedBox(0, 0, 320, 300);
    } else {
        fill(0, 0, context->width(), context->height(), 1, 0, 0);
    }
    if (!context->present()) return 3;
    std::printf("ready %lu\n", window->xWindow());
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return 0;
    armed = true;
    // The present after the change takes the window's new size for the frames after it; EGL's window
    // surface is told, as the game's layer does.
    if (!context->present()) return 3;
    if (!context->presentsThroughSharedMemory()) context->updateSize();
    const bool overwrite = has("overwrite");
    if (overwrite) {
        // The memory takes the new size at a present of its own, before the server is held off.
        if (!context->present()) return 3;
        holder = XOpenDisplay(nullptr);
        if (!holder) return 2;
        XGrabServer(holder);
        XSync(holder, False);
    }
    if (box) {
        fill(0, 0, context->width(), context->height(), 1, 1, 1);
        drawHalves(100, 700, 400, 300, false);
        context->setPresentedBox(100, 700, 400, 300);
    } else {
        drawHalves(0, 0, context->width(), context->height(), overwrite);
    }
    if (!context->present()) return 3;
    if (overwrite && memory) {
        // BGRA red.
        for (size_t i = 0; i + 4 <= memoryBytes; i += 4) std::memcpy(memory + i, "\0\0\xFF\0", 4);
    }
    letGo();
    XSync(static_cast<Display*>(window->xDisplay()), False);
    const char* how = !context->presentsThroughSharedMemory() ? "socket"
                      : context->sharesByDescriptor()         ? "descriptor"
                                                              : "segment";
    std::printf("shown %lu %s %d %d %d %d %d\n", window->xWindow(), how, context->width(), context->height(),
                sharedPuts, windowSurfaces, seals);
    std::fflush(stdout);
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
