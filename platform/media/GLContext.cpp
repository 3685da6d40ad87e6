/*
 * Makes OpenGL ES 2 contexts through EGL, either headless (a pbuffer on one Mesa surfaceless
 * display shared by the whole process) or for an X window, and reads their frames back. When the
 * window's driver is a software renderer, the context draws into an off-screen pbuffer instead,
 * and each present reads that frame into an X11SharedImage that is put to the window, rather than
 * calling eglSwapBuffers. Extension entry points are fetched once per process, the first time any
 * context is made current. Frames read back come out as top-first RGBA and can be saved as PNG
 * files, written whole to a temporary file and then renamed into place.
 */
#include "platform/media/GLContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <type_traits>

#include "platform/base/Log.h"
#include "platform/base/WriteFailures.h"
#include "platform/media/ImageCodec.h"
#include "platform/media/X11SharedImage.h"

namespace plat {

// Null until loadExtensions finds the matching extension on the first context made current, and
// null for good when that context lacks it; callers check before calling.
PFNGLGENVERTEXARRAYSOESPROC glGenVertexArraysOES = nullptr;
PFNGLBINDVERTEXARRAYOESPROC glBindVertexArrayOES = nullptr;
PFNGLDELETEVERTEXARRAYSOESPROC glDeleteVertexArraysOES = nullptr;
PFNGLMAPBUFFEROESPROC glMapBufferOES = nullptr;
PFNGLUNMAPBUFFEROESPROC glUnmapBufferOES = nullptr;
PFNGLDISCARDFRAMEBUFFEREXTPROC glDiscardFramebufferEXT = nullptr;

namespace {

// The surfaceless display is one per process and stays initialised until exit: terminating it unloads
// the driver, and whatever the driver keeps for the life of the process would then look like our leak.
std::mutex gDisplayMutex;
// Set only after eglInitialize succeeds and never cleared afterwards, so every later caller gets
// this display without any further EGL call.
EGLDisplay gSurfacelessDisplay = EGL_NO_DISPLAY;

// The display, or EGL_NO_DISPLAY with `why` saying what is missing.
EGLDisplay acquireSurfacelessDisplay(std::string* why) {
    // Held across the whole setup, so two threads arriving first cannot both initialise a display.
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    if (gSurfacelessDisplay != EGL_NO_DISPLAY) return gSurfacelessDisplay;
    // Stores the reason and yields EGL_NO_DISPLAY, so each failure below is a single return.
    auto fail = [why](std::string text) {
        *why = std::move(text);
        return EGL_NO_DISPLAY;
    };
    // Asked of EGL_NO_DISPLAY, the string lists client extensions; a null result is treated as
    // having no surfaceless platform.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExtensions || !std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless"))
        return fail(std::string("EGL offers no surfaceless platform (client extensions: ") +
                    (clientExtensions && *clientExtensions ? clientExtensions : "none") + ")");
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return fail("eglGetPlatformDisplayEXT is missing");
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // Room for "0x", eight hex digits of a 32-bit code and the terminator.
    char code[16];
    if (display == EGL_NO_DISPLAY) {
        std::snprintf(code, sizeof code, "0x%04X", eglGetError());
        return fail(std::string("no surfaceless EGL display (error ") + code + ")");
    }
    EGLint major = 0, minor = 0;
    // A failure here leaves gSurfacelessDisplay unset, so the next caller tries the whole setup
    // again.
    if (!eglInitialize(display, &major, &minor)) {
        std::snprintf(code, sizeof code, "0x%04X", eglGetError());
        return fail(std::string("eglInitialize failed (error ") + code + ")");
    }
    gSurfacelessDisplay = display;
    return display;
}

// Any format other than RGB565 is named RGBA8888.
const char* colorName(GLColorFormat format) {
    return format == GLColorFormat::RGB565 ? "RGB565" : "RGBA8888";
}

// eglChooseConfig sorts deeper colour first, so pick the config whose sizes match exactly.
EGLConfig chooseConfig(EGLDisplay display, EGLint surfaceType, const GLContextOptions& options) {
    const bool rgb565 = options.color == GLColorFormat::RGB565;
    // RGB565 asks for 5/6/5 bits and no alpha; every other format asks for 8/8/8/8.
    const EGLint red = rgb565 ? 5 : 8, green = rgb565 ? 6 : 8, blue = rgb565 ? 5 : 8, alpha = rgb565 ? 0 : 8;
    EGLint depth = 0, stencil = 0;
    // Depth16 gives 16/0 and Depth24Stencil8 gives 24/8; any other depth option asks for neither.
    if (options.depth == GLDepthFormat::Depth16) depth = 16;
    if (options.depth == GLDepthFormat::Depth24Stencil8) depth = 24, stencil = 8;
    // EGL treats these sizes as minimums, so the list it returns can hold deeper configs, which
    // the loop below filters out.
    const EGLint attributes[] = {EGL_SURFACE_TYPE, surfaceType, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                 EGL_RED_SIZE,     red,         EGL_GREEN_SIZE,      green,
                                 EGL_BLUE_SIZE,    blue,        EGL_ALPHA_SIZE,      alpha,
                                 EGL_DEPTH_SIZE,   depth,       EGL_STENCIL_SIZE,    stencil,
                                 EGL_NONE};
    EGLint count = 0;
    // The first call only counts; no matching config returns null, and init reports that.
    if (!eglChooseConfig(display, attributes, nullptr, 0, &count) || count <= 0) return nullptr;
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    if (!eglChooseConfig(display, attributes, configs.data(), count, &count)) return nullptr;
    // The first config whose colour matches exactly but whose depth or stencil differs; it is used
    // only when no config matches all six sizes. For RGB565 with Depth16, a 5/6/5/0 config with
    // 24/8 becomes the fallback, while a 5/6/5/0 config with 16/0 is returned at once.
    EGLConfig fallback = nullptr;
    for (EGLint i = 0; i < count; ++i) {
        EGLint r = 0, g = 0, b = 0, a = 0, d = 0, s = 0;
        eglGetConfigAttrib(display, configs[i], EGL_RED_SIZE, &r);
        eglGetConfigAttrib(display, configs[i], EGL_GREEN_SIZE, &g);
        eglGetConfigAttrib(display, configs[i], EGL_BLUE_SIZE, &b);
        eglGetConfigAttrib(display, configs[i], EGL_ALPHA_SIZE, &a);
        eglGetConfigAttrib(display, configs[i], EGL_DEPTH_SIZE, &d);
        eglGetConfigAttrib(display, configs[i], EGL_STENCIL_SIZE, &s);
        if (r == red && g == green && b == blue && a == alpha) {
            if (d == depth && s == stencil) return configs[i];
            if (!fallback) fallback = configs[i];
        }
    }
    // Null when no config has exactly the requested colour sizes.
    return fallback;
}

// The renderers that draw with the processor: their frames are in this process's memory anyway.
bool isSoftwareRenderer(const char* renderer) {
    // Without a renderer string (no current context) the renderer counts as hardware.
    if (!renderer) return false;
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (std::strstr(renderer, name)) return true;
    return false;
}

// Whole-name test on a space-separated list: a hit counts only when it starts the list or follows
// a space and is followed by a space or the end, so "GL_EXT_foo" is not found inside
// "GL_EXT_foo_bar".
bool hasExtension(const char* extensions, const char* name) {
    if (!extensions) return false;
    const size_t length = std::strlen(name);
    // After a partial hit the search resumes one character further on, so later occurrences are
    // still tried.
    for (const char* p = std::strstr(extensions, name); p; p = std::strstr(p + 1, name)) {
        const bool startOk = p == extensions || p[-1] == ' ';
        if (startOk && (p[length] == ' ' || p[length] == '\0')) return true;
    }
    return false;
}

// EGL's native window is an X window id on X11, whichever way the headers spell its type.
unsigned long xWindowOf(EGLNativeWindowType window) {
    // Chosen at compile time: pointer spellings pass through uintptr_t, integer ones are converted
    // directly.
    if constexpr (std::is_pointer_v<EGLNativeWindowType>)
        return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window));
    else
        return static_cast<unsigned long>(window);
}

// Rows read from GL at a time on their way into the shared image: a band stays in the processor's cache
// between its read and its copy.
constexpr size_t kBandBytes = 256 * 1024;

// Packing the frame as the server's rows: top row first, at the shared memory's stride.
constexpr GLenum kPackReverseRowOrder = 0x93A4;
// Set only when GL_NV_pack_subimage is present; readStraight saves them first and puts them back
// afterwards.
constexpr GLenum kPackRowLength = 0x0D02;
constexpr GLenum kPackSkipRows = 0x0D03;
constexpr GLenum kPackSkipPixels = 0x0D04;

// Unknown means EGL cannot say which driver it is; createForWindow then decides after the window
// context exists, from GL's renderer string.
enum class Driver { Software, Other, Unknown };

// Which driver draws for the window's display, where EGL says so.
Driver driverOf(EGLDisplay display) {
    // Without EGL_MESA_query_driver on this display, the driver cannot be named.
    if (!hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_MESA_query_driver"))
        return Driver::Unknown;
    auto name =
        reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(eglGetProcAddress("eglGetDisplayDriverName"));
    const char* driver = name ? name(display) : nullptr;
    if (!driver) return Driver::Unknown;
    // Only the names swrast and kms_swrast count as Software; any other name is Other, and Other
    // never tries shared memory.
    return std::strcmp(driver, "swrast") == 0 || std::strcmp(driver, "kms_swrast") == 0 ? Driver::Software
                                                                                        : Driver::Other;
}

}  // namespace

std::unique_ptr<GLContext> GLContext::createHeadless(int width, int height, const GLContextOptions& options) {
    // Each side must be between 1 and 16384, so 0x600 is refused and 16384x1 is accepted.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        logError("GLContext: bad surface size %dx%d", width, height);
        return nullptr;
    }
    std::string why;
    EGLDisplay display = acquireSurfacelessDisplay(&why);
    if (display == EGL_NO_DISPLAY) {
        logError("GLContext: no usable EGL display: %s", why.c_str());
        return nullptr;
    }
    // When init fails, the unique_ptr's destructor destroys whatever EGL objects init had made,
    // since init sets display_ first.
    std::unique_ptr<GLContext> context(new GLContext());
    if (!context->init(display, SurfaceKind::Headless, 0, width, height, options)) return nullptr;
    return context;
}

// Also initialises the shared display on first use; `why` may be null when the reason is not
// wanted.
bool GLContext::headlessAvailable(std::string* why) {
    std::string reason;
    const bool available = acquireSurfacelessDisplay(&reason) != EGL_NO_DISPLAY;
    if (why) *why = reason;
    return available;
}

std::unique_ptr<GLContext> GLContext::createForWindow(EGLDisplay display, EGLNativeWindowType window,
                                                      const GLContextOptions& options, void* xDisplay) {
    if (display == EGL_NO_DISPLAY) {
        logError("GLContext: no EGL display for the window");
        return nullptr;
    }
    std::unique_ptr<GLContext> context(new GLContext());
    // xConnection_ is set only when an X display is given.
    if (xDisplay) context->xConnection_ = xcbConnectionOf(xDisplay);
    // A lost connection is the window's to say; EGL is not asked to make anything on it.
    if (xcbConnectionLost(context->xConnection_)) return nullptr;
    // Without an X display the driver counts as Other, so no shared-memory path is tried. A
    // Software driver tries off-screen drawing first; when that fails, `why` keeps the reason and
    // a normal window surface is made.
    const Driver driver = xDisplay ? driverOf(display) : Driver::Other;
    std::string why;
    // The software renderer's frames go off screen and through shared memory from the start where the server
    // takes them: no window surface and context are made only to be thrown away.
    if (driver == Driver::Software &&
        context->drawForSharedMemory(xDisplay, xWindowOf(window), options, &why))
        return context;
    // Checked again after the off-screen attempt, before EGL makes a window surface on the
    // connection.
    if (xcbConnectionLost(context->xConnection_)) return nullptr;
    if (!context->init(display, SurfaceKind::Window, window, 0, 0, options)) return nullptr;
    // With an Unknown driver the window context is current by now, so switchToSharedMemory can
    // test GL's renderer; a Software driver whose attempt failed only logs the reason it left in
    // `why`.
    if (driver == Driver::Unknown)
        context->switchToSharedMemory(xDisplay, xWindowOf(window));
    else if (!why.empty())
        logInfo("GLContext: %s; frames go through the X connection", why.c_str());
    return context;
}

// Builds the shared image at the window's size and a temporary headless GLContext of the same
// size, then takes over its EGL handles. On any failure it returns false with a reason in `why`,
// and this object's own members are left untouched.
bool GLContext::drawForSharedMemory(void* xDisplay, unsigned long window, const GLContextOptions& options,
                                    std::string* why) {
    std::unique_ptr<X11SharedImage> shared =
        X11SharedImage::create(xDisplay, window, options.shareByDescriptor, why);
    if (!shared) return false;
    EGLDisplay offscreen = acquireSurfacelessDisplay(why);
    if (offscreen == EGL_NO_DISPLAY) return false;
    std::unique_ptr<GLContext> drawing(new GLContext());
    // The temporary context's init makes it current, so the glGetString calls below ask the new
    // off-screen context.
    if (!drawing->init(offscreen, SurfaceKind::Headless, 0, shared->width(), shared->height(), options)) {
        *why = "no off-screen surface for the window's frames";
        return false;
    }
    // A GPU's own present is left alone; so is a driver that cannot read its frame as the server's bytes.
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!isSoftwareRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER))) ||
        !hasExtension(extensions, "GL_EXT_read_format_bgra")) {
        *why = "the renderer cannot read its frames as the X server's pixels";
        return false;
    }
    // The handles move here; clearing drawing->display_ makes the temporary's destructor skip
    // destroying the surface and context now owned here, and the context stays current.
    display_ = drawing->display_;
    config_ = drawing->config_;
    context_ = drawing->context_;
    surface_ = drawing->surface_;
    width_ = drawing->width_;
    height_ = drawing->height_;
    drawing->display_ = EGL_NO_DISPLAY;
    // The kind stays Window, so present() does not return early as it does for headless contexts,
    // and resize() refuses.
    kind_ = SurfaceKind::Window;
    options_ = options;
    // Reads straight into shared memory only when the options ask for it and reverse row order is
    // supported; otherwise readInBands is used.
    readStraight_ = options.readStraight && hasExtension(extensions, "GL_ANGLE_pack_reverse_row_order");
    packSubimage_ = hasExtension(extensions, "GL_NV_pack_subimage");
    shared_ = std::move(shared);
    return true;
}

// Keeps the window's handles, so that on success they can be destroyed and on failure the window
// context can be made current again.
bool GLContext::switchToSharedMemory(void* xDisplay, unsigned long window) {
    // A hardware renderer keeps its window surface, and nothing changes.
    if (!isSoftwareRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER)))) return false;
    const EGLDisplay windowDisplay = display_;
    const EGLContext windowContext = context_;
    const EGLSurface windowSurface = surface_;
    std::string why;
    // A failed attempt may have made the temporary context current and then destroyed it, so
    // makeCurrent below puts the window's context back.
    if (!drawForSharedMemory(xDisplay, window, options_, &why)) {
        if (!xcbConnectionLost(xConnection_))
            logInfo("GLContext: %s; frames go through the X connection", why.c_str());
        // The window's own surface draws on.
        makeCurrent();
        return false;
    }
    // Destroyed only after the off-screen handles have taken over; the new context is the current
    // one.
    eglDestroySurface(windowDisplay, windowSurface);
    eglDestroyContext(windowDisplay, windowContext);
    return true;
}

bool GLContext::presentsThroughSharedMemory() const {
    return shared_ && shared_->shared();
}

bool GLContext::sharesByDescriptor() const {
    return shared_ && shared_->transport() == X11SharedImage::Transport::Descriptor;
}

// display_, kind_ and options_ are set before anything can fail, so the destructor can clean up
// after a partial init.
bool GLContext::init(EGLDisplay display, SurfaceKind kind, EGLNativeWindowType window, int width, int height,
                     const GLContextOptions& options) {
    display_ = display;
    kind_ = kind;
    options_ = options;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        logError("GLContext: OpenGL ES is not available (error 0x%04X)", eglGetError());
        return false;
    }
    config_ =
        chooseConfig(display, kind == SurfaceKind::Headless ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT, options);
    if (!config_) {
        logError("GLContext: no %s %s config for OpenGL ES 2.0", colorName(options.color),
                 kind == SurfaceKind::Headless ? "pbuffer" : "window");
        return false;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display, config_, EGL_NO_CONTEXT, contextAttributes);
    if (context_ == EGL_NO_CONTEXT) {
        logError("GLContext: eglCreateContext failed (error 0x%04X)", eglGetError());
        return false;
    }
    if (kind == SurfaceKind::Headless) {
        // makePbuffer logs its own failure; the size is recorded anyway, but init returns false
        // just below.
        surface_ = makePbuffer(width, height);
        width_ = width;
        height_ = height;
    } else {
        surface_ = eglCreateWindowSurface(display, config_, window, nullptr);
        if (surface_ == EGL_NO_SURFACE)
            logError("GLContext: eglCreateWindowSurface failed (error 0x%04X)", eglGetError());
    }
    if (surface_ == EGL_NO_SURFACE) return false;
    // A window surface's size comes from EGL once the surface exists.
    if (kind == SurfaceKind::Window) updateSize();
    // init succeeds only if the context can be made current, which also loads the extension entry
    // points.
    return makeCurrent();
}

EGLSurface GLContext::makePbuffer(int width, int height) {
    const EGLint attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display_, config_, attributes);
    if (surface == EGL_NO_SURFACE)
        logError("GLContext: eglCreatePbufferSurface %dx%d failed (error 0x%04X)", width, height,
                 eglGetError());
    return surface;
}

GLContext::~GLContext() {
    // The shared image is released first, before the EGL objects.
    shared_.reset();
    // An abandoned context makes no EGL calls and leaves its objects as they are.
    if (display_ != EGL_NO_DISPLAY && !abandoned_) {
        // Unbinds first when this context is current on the calling thread.
        if (isCurrent()) clearCurrent();
        if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
        if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    }
}

void GLContext::abandon() {
    // From now on makeCurrent, present and updateSize return without doing any work.
    abandoned_ = true;
    if (shared_) shared_->abandon();
}

bool GLContext::makeCurrent() {
    if (abandoned_) return false;
    // The same surface serves for both drawing and reading.
    if (!eglMakeCurrent(display_, surface_, surface_, context_)) {
        logError("GLContext: eglMakeCurrent failed (error 0x%04X)", eglGetError());
        return false;
    }
    // Runs its body only once per process; later calls only pass the once check.
    loadExtensions();
    return true;
}

bool GLContext::isCurrent() const {
    // Compares with the context current on the calling thread.
    return !abandoned_ && context_ != EGL_NO_CONTEXT && eglGetCurrentContext() == context_;
}

void GLContext::clearCurrent() {
    // Clears whatever display is current on this thread, which need not be this object's.
    EGLDisplay display = eglGetCurrentDisplay();
    if (display != EGL_NO_DISPLAY) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool GLContext::present() {
    if (kind_ == SurfaceKind::Headless) return true;
    // The driver's present would make requests on a connection already lost.
    if (!abandoned_ && xConnection_ && xcbConnectionLost(xConnection_)) abandon();
    if (abandoned_) return false;
    if (shared_) return presentShared();
    if (!eglSwapBuffers(display_, surface_)) {
        logError("GLContext: eglSwapBuffers failed (error 0x%04X)", eglGetError());
        return false;
    }
    return true;
}

bool GLContext::presentAgain() {
    // Puts the last picture again without reading GL; the window size it reports is not used here.
    if (abandoned_ || !shared_) return false;
    int windowWidth = 0, windowHeight = 0;
    return shared_->putAgain(&windowWidth, &windowHeight);
}

bool GLContext::resize(int width, int height) {
    if (kind_ != SurfaceKind::Headless) {
        logError("GLContext: only a headless surface can be resized");
        return false;
    }
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        logError("GLContext: bad surface size %dx%d", width, height);
        return false;
    }
    // The same size succeeds without making a new surface.
    if (width == width_ && height == height_) return true;
    return replacePbuffer(width, height);
}

bool GLContext::replacePbuffer(int width, int height) {
    // The new pbuffer is made before the old one is destroyed, so a failure keeps the old surface
    // and size.
    EGLSurface surface = makePbuffer(width, height);
    if (surface == EGL_NO_SURFACE) return false;
    const bool wasCurrent = isCurrent();
    // Unbinds before destroying a current surface, then binds the new one; a context that was not
    // current stays that way.
    if (wasCurrent) clearCurrent();
    eglDestroySurface(display_, surface_);
    surface_ = surface;
    width_ = width;
    height_ = height;
    return wasCurrent ? makeCurrent() : true;
}

GLContext::Box GLContext::shownBox() const {
    // Clamps presented_ to the surface, and falls back to the whole surface when it is empty or
    // lies outside. On 800x600 with presented_ {-10, 20, 300, 700}: left 0, bottom 20, right 290,
    // top 600, giving {0, 20, 290, 580}.
    const int left = std::max(presented_.x, 0), bottom = std::max(presented_.y, 0);
    const int right = std::min(presented_.x + presented_.width, width_);
    const int top = std::min(presented_.y + presented_.height, height_);
    if (presented_.width <= 0 || presented_.height <= 0 || right <= left || top <= bottom)
        return {0, 0, width_, height_};
    return {left, bottom, right - left, top - bottom};
}

bool GLContext::presentShared() {
    const Box box = shownBox();
    if (!shared_->resize(box.width, box.height)) return false;
    uint8_t* out = shared_->pixels();
    if (!out) return false;
    // The caller's framebuffer binding and pack alignment are saved here and restored after the
    // read.
    GLint previousFramebuffer = 0, previousAlignment = 4;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    // Reads the default framebuffer, the pbuffer, whatever the application had bound.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Four-byte BGRA pixels keep every row aligned to 4 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (readStraight_)
        readStraight(box, out, shared_->stride());
    else
        readInBands(box, out, shared_->stride());
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    int windowWidth = 0, windowHeight = 0;
    // X's rows count from the top.
    if (!shared_->put(box.x, height_ - box.y - box.height, &windowWidth, &windowHeight)) return false;
    // When the window has a new size, the pbuffer follows it, and the next frame is drawn at that
    // size.
    if (windowWidth != width_ || windowHeight != height_) resizeShared(windowWidth, windowHeight);
    return true;
}

void GLContext::readStraight(const Box& box, uint8_t* out, size_t stride) {
    GLint reverse = 0, rowLength = 0, skipRows = 0, skipPixels = 0;
    // Reverse row order makes GL write the top row first, as X expects, so no copy is needed.
    glGetIntegerv(kPackReverseRowOrder, &reverse);
    glPixelStorei(kPackReverseRowOrder, 1);
    if (packSubimage_) {
        glGetIntegerv(kPackRowLength, &rowLength);
        glGetIntegerv(kPackSkipRows, &skipRows);
        glGetIntegerv(kPackSkipPixels, &skipPixels);
        // The stride is in bytes; divided by 4 it gives pixels per row, for example 3200 bytes
        // gives 800, so each row starts at the shared memory's stride.
        glPixelStorei(kPackRowLength, static_cast<GLint>(stride / 4));
        glPixelStorei(kPackSkipRows, 0);
        glPixelStorei(kPackSkipPixels, 0);
    }
    glReadPixels(box.x, box.y, box.width, box.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, out);
    if (packSubimage_) {
        glPixelStorei(kPackRowLength, rowLength);
        glPixelStorei(kPackSkipRows, skipRows);
        glPixelStorei(kPackSkipPixels, skipPixels);
    }
    glPixelStorei(kPackReverseRowOrder, reverse);
}

void GLContext::readInBands(const Box& box, uint8_t* out, size_t stride) {
    const size_t rowBytes = static_cast<size_t>(box.width) * 4;
    // Rows per band come from kBandBytes / rowBytes, clamped to between 1 and the box's height. At
    // width 800 that is 262144 / 3200 = 81 rows, so a box 600 rows high takes 8 reads, the last of
    // them 33 rows.
    const int bandRows =
        static_cast<int>(std::clamp<size_t>(kBandBytes / rowBytes, 1, static_cast<size_t>(box.height)));
    // Kept as a member, so its memory is reused from one present to the next.
    band_.resize(rowBytes * static_cast<size_t>(bandRows));
    // GL's rows start at the bottom, the server's at the top.
    for (int y = 0; y < box.height; y += bandRows) {
        // The last band may be shorter.
        const int rows = std::min(bandRows, box.height - y);
        glReadPixels(box.x, box.y + y, box.width, rows, GL_BGRA_EXT, GL_UNSIGNED_BYTE, band_.data());
        for (int i = 0; i < rows; ++i)
            std::memcpy(out + static_cast<size_t>(box.height - 1 - y - i) * stride,
                        band_.data() + static_cast<size_t>(i) * rowBytes, rowBytes);
    }
}

bool GLContext::resizeShared(int width, int height) {
    // Same limits as resize; the size here comes from the window rather than the caller.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
    if (width == width_ && height == height_) return true;
    // A box of the old surface means nothing in the new one; the picture's memory follows the box at the
    // next present.
    presented_ = {};
    return replacePbuffer(width, height);
}

void GLContext::updateSize() {
    if (abandoned_) return;
    if (shared_) {
        int w = 0, h = 0;
        // With shared memory the window's size comes from X, and the pbuffer is remade to match
        // it.
        if (shared_->windowSize(&w, &h)) resizeShared(w, h);
        return;
    }
    EGLint w = 0, h = 0;
    // If either query fails, the previous size stays.
    if (eglQuerySurface(display_, surface_, EGL_WIDTH, &w) &&
        eglQuerySurface(display_, surface_, EGL_HEIGHT, &h)) {
        width_ = w;
        height_ = h;
    }
}

std::vector<uint8_t> GLContext::readPixels() {
    // Empty when the context cannot be made current.
    if (!isCurrent() && !makeCurrent()) return {};
    return readFramebufferRGBA(0, width_, height_);
}

std::vector<uint8_t> readFramebufferRGBA(GLuint framebuffer, int width, int height) {
    return readFramebufferRGBA(framebuffer, 0, 0, width, height);
}

// Returns tightly packed RGBA with the top row first, or an empty vector for a non-positive size
// or a GL error.
std::vector<uint8_t> readFramebufferRGBA(GLuint framebuffer, int x, int y, int width, int height) {
    std::vector<uint8_t> pixels;
    if (width <= 0 || height <= 0) return pixels;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    pixels.resize(rowBytes * static_cast<size_t>(height));
    GLint previousFramebuffer = 0, previousAlignment = 4;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    // Only this read's own error counts: one left pending by earlier drawing would fail it otherwise.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Alignment 1 keeps rows tightly packed in the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Read before the state is restored, so only the read's own error is tested.
    GLenum error = glGetError();
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    if (error != GL_NO_ERROR) {
        logError("reading framebuffer %u failed (GL error 0x%04X)", framebuffer, error);
        return {};
    }
    // GL rows start at the bottom.
    std::vector<uint8_t> row(rowBytes);
    // Swaps rows from both ends toward the middle; the middle row of an odd height stays put, and
    // a height of 1 swaps nothing.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = pixels.data() + static_cast<size_t>(top) * rowBytes;
        uint8_t* b = pixels.data() + static_cast<size_t>(bottom) * rowBytes;
        std::memcpy(row.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, row.data(), rowBytes);
    }
    return pixels;
}

bool GLContext::writePNG(const std::string& path) {
    std::vector<uint8_t> pixels = readPixels();
    if (pixels.empty()) return false;
    // Uses width_ and height_, the same size readPixels read.
    return writeRGBAToPNG(path, pixels.data(), width_, height_);
}

void GLContext::loadExtensions() {
    static std::once_flag once;
    // The pointers come from the first context made current and are kept for every later context
    // in the process.
    std::call_once(once, [] {
        const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        auto has = [extensions](const char* name) { return hasExtension(extensions, name); };
        auto fetch = [](const char* name) { return eglGetProcAddress(name); };
        if (has("GL_OES_vertex_array_object")) {
            glGenVertexArraysOES =
                reinterpret_cast<PFNGLGENVERTEXARRAYSOESPROC>(fetch("glGenVertexArraysOES"));
            glBindVertexArrayOES =
                reinterpret_cast<PFNGLBINDVERTEXARRAYOESPROC>(fetch("glBindVertexArrayOES"));
            glDeleteVertexArraysOES =
                reinterpret_cast<PFNGLDELETEVERTEXARRAYSOESPROC>(fetch("glDeleteVertexArraysOES"));
        }
        if (has("GL_OES_mapbuffer")) {
            glMapBufferOES = reinterpret_cast<PFNGLMAPBUFFEROESPROC>(fetch("glMapBufferOES"));
            glUnmapBufferOES = reinterpret_cast<PFNGLUNMAPBUFFEROESPROC>(fetch("glUnmapBufferOES"));
        }
        if (has("GL_EXT_discard_framebuffer"))
            glDiscardFramebufferEXT =
                reinterpret_cast<PFNGLDISCARDFRAMEBUFFEREXTPROC>(fetch("glDiscardFramebufferEXT"));
    });
}

namespace {

// The permissions a file made by open() with 0666 gets: a capture is an ordinary file of the user's, though
// written under a temporary's name first (made 0600). The mask is read, not set: setting it, even to put it
// back, would change it under the other threads' files meanwhile.
mode_t ordinaryFileMode() {
    // Worked out once, on the first call.
    static const mode_t mode = [] {
        // 022 is used when /proc cannot be read or has no Umask line, which gives 0644.
        mode_t mask = 022;
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[128];
            unsigned value = 0;
            while (std::fgets(line, sizeof line, status))
                if (std::sscanf(line, "Umask: %o", &value) == 1) mask = static_cast<mode_t>(value & 0777);
            std::fclose(status);
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// A new temporary file beside `path`, named as the atomic writes name theirs (".NAME.tmp." and six letters),
// so that one left by a kill before its rename is known for what it is. Its descriptor, or -1 with errno set.
int temporaryBeside(const std::string& path, std::string& temporary) {
    const std::filesystem::path file(path);
    // A bare file name has no parent, so "shot.png" gets "./.shot.png.tmp.XXXXXX".
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    temporary = (folder / ("." + file.filename().string() + ".tmp.XXXXXX")).string();
    // mkostemp fills in the six X's in place and creates the file exclusively with mode 0600;
    // O_CLOEXEC keeps it out of programs run with exec.
    return ::mkostemp(temporary.data(), O_CLOEXEC);
}

// Loops over short writes and retries on EINTR; any other error returns false with errno set.
bool writeWhole(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool writeRGBAToPNG(const std::string& path, const uint8_t* rgba, int width, int height) {
    if (!rgba || width <= 0 || height <= 0) {
        reportWriteFailure("cannot write %s: no picture to write", path.c_str());
        return false;
    }
    const auto png =
        ImageCodec::encodePng(rgba, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 4);
    if (!png) {
        reportWriteFailure("cannot write %s: the picture could not be encoded", path.c_str());
        return false;
    }
    // Whole or not at all: the picture goes to a temporary file beside it, renamed into place once written;
    // a write cut short (a full disk) removes the temporary and leaves no file under the picture's name.
    std::string temporary;
    const int fd = temporaryBeside(path, temporary);
    if (fd < 0) {
        reportWriteFailure("cannot write %s: cannot open a temporary file beside it: %s", path.c_str(),
                           std::strerror(errno));
        return false;
    }
    // Names the first step that failed; once one has failed, the later steps are skipped.
    const char* failedStep = nullptr;
    // The mode is set before the data is written, since mkostemp made the file 0600 and rename
    // keeps that mode.
    if (::fchmod(fd, ordinaryFileMode()) != 0)
        failedStep = "chmod";
    else if (!writeWhole(fd, png->data(), png->size()))
        failedStep = "write";
    // errno is taken before close can change it, and is reported only when a step failed.
    int error = errno;
    // close can report a write error too, but an earlier failure keeps its own step and error.
    if (::close(fd) != 0 && !failedStep) {
        failedStep = "close";
        error = errno;
    }
    // The temporary file is in the same folder, so rename replaces any existing file at `path` in
    // one step.
    if (!failedStep && ::rename(temporary.c_str(), path.c_str()) != 0) {
        failedStep = "rename";
        error = errno;
    }
    if (!failedStep) return true;
    ::unlink(temporary.c_str());
    reportWriteFailure("cannot write %s: %s failed: %s", path.c_str(), failedStep, std::strerror(error));
    return false;
}

}  // namespace plat
