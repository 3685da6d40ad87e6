#include "kite/platform/linux/KTGLLayer.h"

#include <EGL/egl.h>

#include "platform/base/Log.h"
#include "platform/ui/X11Window.h"

namespace kite {

KTBlitFramebufferFn ktBlitFramebuffer() {
    static auto fn = reinterpret_cast<KTBlitFramebufferFn>(eglGetProcAddress("glBlitFramebuffer"));
    return fn;
}

KTRenderbufferStorageMultisampleFn ktRenderbufferStorageMultisample() {
    static auto fn = reinterpret_cast<KTRenderbufferStorageMultisampleFn>(
        eglGetProcAddress("glRenderbufferStorageMultisample"));
    return fn;
}

std::unique_ptr<plat::GLContext> KTHeadlessGLLayer::createContext(GLenum) {
    // The view draws into its own framebuffer; the pbuffer only has to exist for the context.
    plat::GLContextOptions options;
    options.color = plat::GLColorFormat::RGB565;
    options.depth = plat::GLDepthFormat::None;
    return plat::GLContext::createHeadless(16, 16, options);
}

bool KTHeadlessGLLayer::presentFramebuffer(plat::GLContext&, GLuint) {
    glFlush();
    return true;
}

std::unique_ptr<plat::GLContext> KTX11GLLayer::createContext(GLenum depthFormat) {
    plat::GLContextOptions options;
    options.depth = depthFormat == 0                      ? plat::GLDepthFormat::None
                    : depthFormat == GL_DEPTH_COMPONENT16 ? plat::GLDepthFormat::Depth16
                                                          : plat::GLDepthFormat::Depth24Stencil8;
    std::unique_ptr<plat::GLContext> context;
    // The surface is made while no other client can destroy the window.
    const bool exists = window_.whileItExists([&] {
        // The window's own colour: the frame is drawn at it, so reading it back for the server converts
        // nothing (16-bit only where the visual offers nothing deeper).
        for (auto color : {plat::GLColorFormat::RGBA8888, plat::GLColorFormat::RGB565}) {
            options.color = color;
            context = plat::GLContext::createForWindow(window_.eglDisplay(), window_.nativeWindow(), options,
                                                       window_.xDisplay());
            if (context) return;
        }
    });
    if (!exists || (!context && window_.isGone())) {
        // Destroyed, or its connection lost, before its surface was made: the view draws off screen until
        // the window's end is read and the app leaves as it does for a window gone later.
        options.color = plat::GLColorFormat::RGBA8888;
        context = plat::GLContext::createHeadless(window_.pixelWidth(), window_.pixelHeight(), options);
    }
    keepsContents_ = true;
    showsSurfaceBars_ = !(context && context->showsPresentedBoxOnly());
    if (context && context->kind() == plat::GLContext::SurfaceKind::Window &&
        !context->presentsThroughSharedMemory()) {
        EGLint behaviour = EGL_BUFFER_DESTROYED;
        eglQuerySurface(context->eglDisplay(), context->eglSurface(), EGL_SWAP_BEHAVIOR, &behaviour);
        keepsContents_ = behaviour == EGL_BUFFER_PRESERVED;
    }
    return context;
}

bool KTX11GLLayer::followWindow(plat::GLContext& context) {
    // The window may have been resized since the last frame: the surface follows it first.
    if (context.width() != window_.pixelWidth() || context.height() != window_.pixelHeight())
        context.updateSize();
    const int w = context.width(), h = context.height();
    const plat::X11Rect p = plat::fitPicture(w, h, drawableWidth(), drawableHeight());
    // GL's rows count from the bottom.
    const Box box{p.x, h - p.y - p.height, p.width, p.height};
    context.setPresentedBox(box.x, box.y, box.width, box.height);
    if (box == picture_ && w == surfaceWidth_ && h == surfaceHeight_) return false;
    picture_ = box;
    surfaceWidth_ = w;
    surfaceHeight_ = h;
    return true;
}

bool KTX11GLLayer::presentFramebuffer(plat::GLContext& context, GLuint framebuffer) {
    const bool ok = context.present();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    return ok;
}

}  // namespace kite
