#pragma once
// A window's picture in this process's memory and the way it reaches the X server. Only for a server at the
// other end of a local socket that offers shared memory, and a window of 32-bit pixels with the red, green
// and blue bytes of BGRA memory; anything else (a remote display among them) gets no image, and its frames go
// through EGL's window surface.
//
// The server is only ever given the memory to read (a read-only attach). It is shared by file descriptor
// where the server takes one (MIT-SHM 1.2): a descriptor means the same memory whatever namespaces the two
// processes are in, it is sealed so that the server's mapping never reaches past its end, and it goes with
// its last holder. Otherwise it is a SysV segment, which the server looks up by id in its own IPC namespace,
// where the id may name another program's segment: before a segment is used, this process writes a fresh
// random token at its start, the server copies it out of the segment into a pixmap, and the pixmap is read
// back through the connection; a segment whose pixmap does not hold the token is never used (one line). A
// SysV segment is marked for removal as soon as it is mapped, so it never outlives the program however it
// ends.
//
// Whenever the server refuses the shared memory (its attach or a put) or no memory can be shared at a new
// size, the image says so in one line and goes on through the connection: the same picture, put with
// image requests. Every request is checked here, so no refusal reaches Xlib's error handler.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// The xcb connection under an Xlib Display*, and whether it has met the loss of the server (known
// without a request).
void* xcbConnectionOf(void* xDisplay);
bool xcbConnectionLost(void* connection);

class X11SharedImage {
  public:
    enum class Transport { Descriptor, Segment, Connection };

    // Null when the window's server cannot share memory with this process, with `why` saying why (the
    // caller says it in its own line). `xDisplay` is the Xlib Display* the window belongs to; the image
    // takes no ownership of it or the window. `descriptors` false keeps to SysV segments where the server
    // would take a descriptor too.
    static std::unique_ptr<X11SharedImage> create(void* xDisplay, unsigned long window, bool descriptors,
                                                  std::string* why);
    ~X11SharedImage();
    X11SharedImage(const X11SharedImage&) = delete;
    X11SharedImage& operator=(const X11SharedImage&) = delete;

    Transport transport() const { return transport_; }
    bool shared() const { return transport_ != Transport::Connection; }
    int width() const { return width_; }
    int height() const { return height_; }
    size_t stride() const { return stride_; }
    // Row 0 is the top row; stride() bytes apart. Writable until put() and again after it returns.
    uint8_t* pixels() { return pixels_; }

    // A picture of the given size (kept when the size is the same). Where no shared memory of that size
    // can be had, the shared path ends (one line) and the picture is this process's own. False only for a
    // size no picture can have.
    bool resize(int width, int height);
    // Puts the picture at (x, y) of the window (rows from the top) and waits until the server has copied
    // it, so the memory can be written again; `windowWidth`/`windowHeight` get the window's size as the
    // server had it then. Where the last picture lay outside this one, the window's background (black)
    // is shown again. False when the window or the connection is gone.
    bool put(int x, int y, int* windowWidth, int* windowHeight);
    // Puts the last picture again where it was (after an expose cleared it): the memory still holds it.
    // False when nothing was put yet, or as put() is.
    bool putAgain(int* windowWidth, int* windowHeight);
    // The window's size now (one round trip); false when the window or the connection is gone.
    bool windowSize(int* width, int* height);
    // For a window or connection that is gone: no X request is made again; the memory is still unmapped.
    // A connection that xcb has found lost is abandoned the same way, without a word from the window.
    void abandon() { abandoned_ = true; }

  private:
    X11SharedImage() = default;
    // Shared memory of `bytes` attached read-only by the server (and proven, for a segment); false with
    // `why`.
    bool share(size_t bytes, std::string* why);
    bool attachDescriptor(size_t bytes, std::string* why);
    bool attachSegment(size_t bytes, std::string* why);
    // Whether the server's segment is this process's, by a token the server copies out of it.
    bool segmentIsOurs(std::string* why);
    // Detaches and unmaps the shared memory.
    void unshare();
    // The shared path's end, said in one line (by the window instead, when it or its connection is gone):
    // the picture is kept in this process's memory.
    void endSharing(const char* what);
    bool putThroughConnection(int x, int y, int* windowWidth, int* windowHeight);
    // Clears what the last picture covered outside the one at (x, y), and takes that as the last place.
    void clearOutside(int x, int y);
    // The window's size from a geometry request sent after the put; false when the window or connection
    // is gone.
    bool readSize(unsigned sequence, int* width, int* height);
    // Abandoned, or on a connection already lost: no request may be made.
    bool gone();

    void* display_ = nullptr;     // Display*
    void* connection_ = nullptr;  // its xcb_connection_t*
    uint32_t window_ = 0;
    uint32_t gc_ = 0;
    bool ownGC_ = false;  // made for a window of another depth than the screen's, freed with the image
    uint8_t depth_ = 0;
    Transport transport_ = Transport::Connection;
    uint32_t segment_ = 0;  // the server's id of the shared memory, 0 when none is attached
    int segmentId_ = -1;    // the SysV segment
    void* mapping_ = nullptr;
    size_t mapped_ = 0;
    std::vector<uint8_t> own_;          // the picture once it goes through the connection
    std::vector<unsigned> putCookies_;  // the connection's image requests of one put
    uint8_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    size_t stride_ = 0;
    bool abandoned_ = false;
    struct Place {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Place placed_;  // where the last picture was put; none yet while empty
};

}  // namespace plat
