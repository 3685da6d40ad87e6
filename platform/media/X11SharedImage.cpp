#include "platform/media/X11SharedImage.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/Log.h"

namespace plat {
namespace {

Display* dpy(void* display) {
    return static_cast<Display*>(display);
}

xcb_connection_t* conn(void* connection) {
    return static_cast<xcb_connection_t*>(connection);
}

// A refused request in words, for the one line that ends the shared path.
std::string refusal(const xcb_generic_error_t* error) {
    char text[64];
    std::snprintf(text, sizeof text, "error %u, request %u.%u", error->error_code, error->major_code,
                  error->minor_code);
    return text;
}

// A request whose refusal changes nothing here: its error is dropped, never handed to Xlib's handler.
void quietly(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    xcb_discard_reply(connection, cookie.sequence);
}

// Memory is only shared over a local socket: a descriptor cannot cross another, and behind one a segment's
// id would be looked up on another machine.
bool localConnection(xcb_connection_t* connection) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr*>(&address), &length) ==
               0 &&
           address.ss_family == AF_UNIX;
}

// The token that proves a segment, in pixels: at depth 24 the server keeps three bytes of each, 24 in all.
constexpr int kTokenPixels = 8;
constexpr size_t kTokenBytes = kTokenPixels * 4;

}  // namespace

void* xcbConnectionOf(void* xDisplay) {
    return xDisplay ? XGetXCBConnection(dpy(xDisplay)) : nullptr;
}

bool xcbConnectionLost(void* connection) {
    return connection && xcb_connection_has_error(conn(connection)) != 0;
}

std::unique_ptr<X11SharedImage> X11SharedImage::create(void* xDisplay, unsigned long window, bool descriptors,
                                                       std::string* why) {
    auto fail = [why](const char* text) {
        *why = text;
        return nullptr;
    };
    Display* display = dpy(xDisplay);
    if (!display || !window) return fail("no X window");
    xcb_connection_t* connection = XGetXCBConnection(display);
    const xcb_query_extension_reply_t* extension =
        connection ? xcb_get_extension_data(connection, &xcb_shm_id) : nullptr;
    if (!extension || !extension->present) return fail("the X server offers no shared memory");
    if (!localConnection(connection)) return fail("the X server is not on the other end of a local socket");
    xcb_generic_error_t* error = nullptr;
    xcb_shm_query_version_reply_t* version =
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), &error);
    std::free(error);
    // Once the connection is lost, no Xlib request may be made on it again (see X11Window).
    if (xcb_connection_has_error(connection)) {
        std::free(version);
        return fail("the X connection is lost");
    }
    if (!version) return fail("the X server did not say which shared memory it offers");
    const bool takesDescriptors =
        version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2);
    std::free(version);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || !attributes.visual)
        return fail("the window is gone");
    if (xcb_connection_has_error(connection)) return fail("the X connection is lost");
    // The frame is read from GL as BGRA bytes: the server must take exactly those as its pixels.
    const Visual* visual = attributes.visual;
    if (visual->c_class != TrueColor || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
        visual->blue_mask != 0xFF || ImageByteOrder(display) != LSBFirst ||
        (attributes.depth != 24 && attributes.depth != 32))
        return fail("the window's pixels are not the frame's bytes");
    bool fourBytes = false;
    int count = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
        for (int f = 0; f < count; ++f)
            if (formats[f].depth == attributes.depth)
                fourBytes = formats[f].bits_per_pixel == 32 && formats[f].scanline_pad == 32;
        XFree(formats);
    }
    if (!fourBytes) return fail("the window's pixels are not of four bytes");
    std::unique_ptr<X11SharedImage> image(new X11SharedImage());
    image->display_ = display;
    image->connection_ = connection;
    image->window_ = static_cast<uint32_t>(window);
    image->depth_ = static_cast<uint8_t>(attributes.depth);
    // The screen's own GC where the window has the screen's depth: the display owns it, so nothing is left
    // behind when the window or the connection goes and no request may be made to free it.
    const int screen = XScreenNumberOfScreen(attributes.screen);
    if (attributes.depth == DefaultDepth(display, screen)) {
        image->gc_ = static_cast<uint32_t>(XGContextFromGC(DefaultGC(display, screen)));
    } else {
        image->gc_ = xcb_generate_id(connection);
        quietly(connection, xcb_create_gc_checked(connection, image->gc_, image->window_, 0, nullptr));
        image->ownGC_ = true;
    }
    const int width = attributes.width, height = attributes.height;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return fail("the window has no size");
    image->transport_ = takesDescriptors && descriptors ? Transport::Descriptor : Transport::Segment;
    const size_t stride = static_cast<size_t>(width) * 4;
    if (!image->share(stride * static_cast<size_t>(height), why)) return nullptr;
    image->width_ = width;
    image->height_ = height;
    image->stride_ = stride;
    return image;
}

X11SharedImage::~X11SharedImage() {
    unshare();
    if (ownGC_ && !gone()) {
        quietly(conn(connection_), xcb_free_gc_checked(conn(connection_), gc_));
        xcb_flush(conn(connection_));
    }
}

bool X11SharedImage::share(size_t bytes, std::string* why) {
    const bool attached = transport_ == Transport::Descriptor
                              ? attachDescriptor(bytes, why)
                              : attachSegment(bytes, why) && segmentIsOurs(why);
    if (!attached) {
        unshare();
        return false;
    }
    pixels_ = static_cast<uint8_t*>(mapping_);
    return true;
}

bool X11SharedImage::attachDescriptor(size_t bytes, std::string* why) {
    const int fd = memfd_create("potemaru-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        *why = std::string("no shared memory (") + std::strerror(errno) + ")";
        return false;
    }
    // Sealed against shrinking: the server's mapping can never reach past the memory's end.
    void* address = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) == 0)
        address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        *why = std::string("no shared memory of the picture's size (") + std::strerror(errno) + ")";
        close(fd);
        return false;
    }
    mapping_ = address;
    mapped_ = bytes;
    xcb_connection_t* connection = conn(connection_);
    const uint32_t segment = xcb_generate_id(connection);
    // The connection closes the descriptor once it is sent: the mapping is this process's only hold.
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, segment, fd, 1));
    if (error || xcb_connection_has_error(connection)) {
        *why = error ? "the X server refused the shared memory (" + refusal(error) + ")"
                     : std::string("the X connection is lost");
        std::free(error);
        return false;
    }
    segment_ = segment;
    return true;
}

bool X11SharedImage::attachSegment(size_t bytes, std::string* why) {
    // Room for the token that proves the segment, however small the picture.
    bytes = std::max(bytes, kTokenBytes);
    segmentId_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segmentId_ < 0) {
        *why = std::string("no shared segment (") + std::strerror(errno) + ")";
        return false;
    }
    void* address = shmat(segmentId_, nullptr, 0);
    // Marked for removal at once: the system lets the server still map it, and it goes with the last
    // mapping, however this program ends.
    shmctl(segmentId_, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) {
        *why = std::string("cannot map the shared segment (") + std::strerror(errno) + ")";
        return false;
    }
    mapping_ = address;
    mapped_ = bytes;
    xcb_connection_t* connection = conn(connection_);
    const uint32_t segment = xcb_generate_id(connection);
    // Read-only for the server: the id may name another program's segment in the server's namespace, and
    // the server only ever copies pictures out of it.
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_shm_attach_checked(connection, segment, static_cast<uint32_t>(segmentId_), 1));
    if (error || xcb_connection_has_error(connection)) {
        *why = error ? "the X server refused the shared segment (" + refusal(error) + ")"
                     : std::string("the X connection is lost");
        std::free(error);
        return false;
    }
    segment_ = segment;
    return true;
}

bool X11SharedImage::segmentIsOurs(std::string* why) {
    // A fresh token each time: no other program's memory can hold it by chance or by copying an earlier one.
    uint32_t token[kTokenPixels];
    if (getrandom(token, sizeof token, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof token)) {
        *why = std::string("no random token to prove the shared segment with (") + std::strerror(errno) + ")";
        return false;
    }
    std::memcpy(mapping_, token, sizeof token);
    // The server copies the token out of the segment it knows by that id, and the pixmap is read back
    // through the connection: the segment is only ever read.
    xcb_connection_t* connection = conn(connection_);
    const uint32_t pixmap = xcb_generate_id(connection);
    const uint32_t gc = xcb_generate_id(connection);
    quietly(connection, xcb_create_pixmap_checked(connection, depth_, pixmap, window_, kTokenPixels, 1));
    quietly(connection, xcb_create_gc_checked(connection, gc, pixmap, 0, nullptr));
    const xcb_void_cookie_t copy =
        xcb_shm_put_image_checked(connection, pixmap, gc, kTokenPixels, 1, 0, 0, kTokenPixels, 1, 0, 0,
                                  depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, kTokenPixels, 1, ~0u),
        &error);
    xcb_generic_error_t* refused = reply ? xcb_request_check(connection, copy) : nullptr;
    if (!reply) xcb_discard_reply(connection, copy.sequence);
    quietly(connection, xcb_free_gc_checked(connection, gc));
    quietly(connection, xcb_free_pixmap_checked(connection, pixmap));
    std::memset(mapping_, 0, sizeof token);
    bool ours = reply && !refused && xcb_get_image_data_length(reply) >= static_cast<int>(sizeof token);
    if (ours) {
        // The bits of a pixel beyond the depth are not the server's to keep.
        const uint32_t mask = depth_ == 32 ? 0xFFFFFFFFu : 0xFFFFFFu;
        uint32_t shown[kTokenPixels];
        std::memcpy(shown, xcb_get_image_data(reply), sizeof shown);
        for (int i = 0; i < kTokenPixels; ++i) ours = ours && (shown[i] & mask) == (token[i] & mask);
    }
    if (const xcb_generic_error_t* failed = refused ? refused : error)
        *why = "the X server could not read the shared segment (" + refusal(failed) + ")";
    else if (!reply)
        *why = "the X connection is lost";
    else if (!ours)
        *why = "the X server's segment of that id is not this program's (another IPC namespace)";
    std::free(reply);
    std::free(refused);
    std::free(error);
    return ours;
}

bool X11SharedImage::gone() {
    if (!abandoned_ && xcb_connection_has_error(conn(connection_))) abandoned_ = true;
    return abandoned_;
}

void X11SharedImage::unshare() {
    if (segment_ && !gone()) {
        quietly(conn(connection_), xcb_shm_detach_checked(conn(connection_), segment_));
        xcb_flush(conn(connection_));
    }
    segment_ = 0;
    if (mapping_) {
        if (transport_ == Transport::Segment)
            shmdt(mapping_);
        else
            munmap(mapping_, mapped_);
    }
    if (pixels_ == mapping_) pixels_ = nullptr;
    mapping_ = nullptr;
    mapped_ = 0;
    segmentId_ = -1;
}

void X11SharedImage::endSharing(const char* what) {
    // A window gone, or its connection lost, is the window's to say, once: nothing is said here then.
    if (!gone()) logError("X11SharedImage: %s; frames go through the X connection from now on", what);
    const size_t bytes = stride_ * static_cast<size_t>(height_);
    own_.assign(bytes, 0);
    if (pixels_ && mapping_ && mapped_ >= bytes) std::memcpy(own_.data(), pixels_, bytes);
    unshare();
    transport_ = Transport::Connection;
    pixels_ = own_.data();
}

bool X11SharedImage::resize(int width, int height) {
    if (width == width_ && height == height_ && pixels_) return true;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        logError("X11SharedImage: bad picture size %dx%d", width, height);
        return false;
    }
    const size_t stride = static_cast<size_t>(width) * 4;
    const size_t bytes = stride * static_cast<size_t>(height);
    if (shared()) {
        unshare();
        std::string why;
        if (!gone() && share(bytes, &why)) {
            width_ = width;
            height_ = height;
            stride_ = stride;
            return true;
        }
        width_ = height_ = 0;
        stride_ = 0;
        const std::string line =
            "no shared picture of " + std::to_string(width) + "x" + std::to_string(height) + ": " + why;
        endSharing(line.c_str());
    }
    own_.assign(bytes, 0);
    pixels_ = own_.data();
    width_ = width;
    height_ = height;
    stride_ = stride;
    return true;
}

void X11SharedImage::clearOutside(int x, int y) {
    const Place last = placed_;
    placed_ = {x, y, width_, height_};
    if (last.width <= 0 || last.height <= 0) return;
    const int left = last.x, top = last.y, right = last.x + last.width, bottom = last.y + last.height;
    int inLeft = std::max(x, left), inTop = std::max(y, top);
    int inRight = std::min(x + width_, right), inBottom = std::min(y + height_, bottom);
    if (inLeft >= inRight || inTop >= inBottom) inLeft = inRight = left, inTop = inBottom = top;
    // The last picture's rows above and below this one, then its columns beside it.
    const Place outside[] = {{left, top, last.width, inTop - top},
                             {left, inBottom, last.width, bottom - inBottom},
                             {left, inTop, inLeft - left, inBottom - inTop},
                             {inRight, inTop, right - inRight, inBottom - inTop}};
    xcb_connection_t* connection = conn(connection_);
    for (const Place& p : outside)
        if (p.width > 0 && p.height > 0)
            quietly(connection,
                    xcb_clear_area_checked(connection, 0, window_, static_cast<int16_t>(p.x),
                                           static_cast<int16_t>(p.y), static_cast<uint16_t>(p.width),
                                           static_cast<uint16_t>(p.height)));
}

bool X11SharedImage::put(int x, int y, int* windowWidth, int* windowHeight) {
    if (gone() || !pixels_) return false;
    clearOutside(x, y);
    if (!shared()) return putThroughConnection(x, y, windowWidth, windowHeight);
    xcb_connection_t* connection = conn(connection_);
    const auto w = static_cast<uint16_t>(width_), h = static_cast<uint16_t>(height_);
    const xcb_void_cookie_t put =
        xcb_shm_put_image_checked(connection, window_, gc_, w, h, 0, 0, w, h, static_cast<int16_t>(x),
                                  static_cast<int16_t>(y), depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
    // The server answers requests in order: once the size's answer is read, the picture has been copied,
    // and the put's own answer is known without another round trip.
    const xcb_get_geometry_cookie_t geometry = xcb_get_geometry(connection, window_);
    if (!readSize(geometry.sequence, windowWidth, windowHeight)) {
        xcb_discard_reply(connection, put.sequence);
        return false;
    }
    if (xcb_generic_error_t* error = xcb_request_check(connection, put)) {
        const std::string line = "the X server refused the shared picture (" + refusal(error) + ")";
        std::free(error);
        endSharing(line.c_str());
        return putThroughConnection(x, y, windowWidth, windowHeight);
    }
    return true;
}

bool X11SharedImage::putAgain(int* windowWidth, int* windowHeight) {
    if (placed_.width <= 0 || placed_.height <= 0) return false;
    return put(placed_.x, placed_.y, windowWidth, windowHeight);
}

bool X11SharedImage::putThroughConnection(int x, int y, int* windowWidth, int* windowHeight) {
    xcb_connection_t* connection = conn(connection_);
    // Bands of whole rows, each within the longest request the server takes.
    const size_t most = static_cast<size_t>(xcb_get_maximum_request_length(connection)) * 4;
    const size_t header = 24;
    const int bandRows = static_cast<int>(
        std::clamp<size_t>(most > header ? (most - header) / stride_ : 1, 1, static_cast<size_t>(height_)));
    putCookies_.clear();
    for (int row = 0; row < height_; row += bandRows) {
        const int rows = std::min(bandRows, height_ - row);
        putCookies_.push_back(
            xcb_put_image_checked(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_,
                                  static_cast<uint16_t>(width_), static_cast<uint16_t>(rows),
                                  static_cast<int16_t>(x), static_cast<int16_t>(y + row), 0, depth_,
                                  static_cast<uint32_t>(stride_ * static_cast<size_t>(rows)),
                                  pixels_ + static_cast<size_t>(row) * stride_)
                .sequence);
    }
    const xcb_get_geometry_cookie_t geometry = xcb_get_geometry(connection, window_);
    const bool shown = readSize(geometry.sequence, windowWidth, windowHeight);
    bool refused = false;
    for (unsigned sequence : putCookies_) {
        if (!shown) {
            xcb_discard_reply(connection, sequence);
        } else if (xcb_generic_error_t* error = xcb_request_check(connection, xcb_void_cookie_t{sequence})) {
            if (!refused)
                logError("X11SharedImage: the X server refused the picture (%s)", refusal(error).c_str());
            refused = true;
            std::free(error);
        }
    }
    return shown && !refused;
}

bool X11SharedImage::readSize(unsigned sequence, int* width, int* height) {
    xcb_connection_t* connection = conn(connection_);
    xcb_generic_error_t* error = nullptr;
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(connection, xcb_get_geometry_cookie_t{sequence}, &error);
    std::free(error);
    if (!reply) return false;
    *width = reply->width;
    *height = reply->height;
    std::free(reply);
    return true;
}

bool X11SharedImage::windowSize(int* width, int* height) {
    if (gone()) return false;
    return readSize(xcb_get_geometry(conn(connection_), window_).sequence, width, height);
}

}  // namespace plat
