#pragma once
// The drawable behind the GL surface view, standing in for the phone's GL layer: it makes the ES 2.0
// context, says how many pixels the view's frame has, and shows a finished frame. Two kinds: a headless
// pbuffer, into which nothing is drawn (the view draws into a framebuffer of its own at the frame's size,
// read back only when captured), and an X11 window, whose surface the view draws into straight, at the
// window's scale.
#include <GLES2/gl2.h>

#include <memory>
#include <string>

#include "platform/media/GLContext.h"

namespace plat {
class X11Window;
}

namespace kite {

class KTGLLayer {
  public:
    virtual ~KTGLLayer() = default;

    // The ES 2.0 context to draw with, current on return; null (logged) when none can be made. A layer that
    // draws into its surface gives the surface the depth and stencil of `depthFormat` (0: none).
    virtual std::unique_ptr<plat::GLContext> createContext(GLenum depthFormat) = 0;
    // Size in pixels of the view's frame: the view's bounds times its content scale factor, set by the
    // view before each resize. A view of its own framebuffer gives it that storage.
    int drawableWidth() const { return drawableWidth_; }
    int drawableHeight() const { return drawableHeight_; }
    void setDrawableSize(int width, int height) {
        drawableWidth_ = width;
        drawableHeight_ = height;
    }
    // Shows the colour of `framebuffer` (the view's own, drawable-sized, or 0 for the surface); leaves
    // `framebuffer` bound.
    virtual bool presentFramebuffer(plat::GLContext& context, GLuint framebuffer) = 0;
    virtual bool isHeadless() const = 0;

    // A box of the surface in GL's pixels (rows from the bottom).
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Box&) const = default;
    };
    // Whether the view draws straight into framebuffer 0 of the context's surface, the frame scaled into
    // picture(), rather than into a framebuffer of its own at the drawable's size.
    virtual bool drawsIntoSurface() const { return false; }
    // For a layer that draws into its surface, before a frame: the surface takes the window's size if it
    // has another, and the picture's place follows; true when the surface's size or the place changed.
    virtual bool followWindow(plat::GLContext&) { return false; }
    // Where the frame lies in the surface, and the surface's size, as the last followWindow left them.
    const Box& picture() const { return picture_; }
    int surfaceWidth() const { return surfaceWidth_; }
    int surfaceHeight() const { return surfaceHeight_; }
    // Whether the surface keeps what was drawn into it from one frame to the next (a pbuffer does; the
    // next buffer of a window's swap chain may hold anything): the bars need clearing once or every frame.
    bool keepsContents() const { return keepsContents_; }
    // Whether the surface's bars reach the screen: not where only the picture is put in a window whose own
    // background is black.
    bool showsSurfaceBars() const { return showsSurfaceBars_; }

    // Drawable properties the view sets; kept for what the drawable reports back.
    void setOpaque(bool opaque) { opaque_ = opaque; }
    bool isOpaque() const { return opaque_; }
    void setDrawableProperties(bool retainedBacking, const std::string& colorFormat) {
        retainedBacking_ = retainedBacking;
        colorFormat_ = colorFormat;
    }
    bool retainedBacking() const { return retainedBacking_; }
    const std::string& colorFormat() const { return colorFormat_; }

  protected:
    Box picture_;
    int surfaceWidth_ = 0;
    int surfaceHeight_ = 0;
    bool keepsContents_ = true;
    bool showsSurfaceBars_ = true;

  private:
    int drawableWidth_ = 0;
    int drawableHeight_ = 0;
    bool opaque_ = false;
    bool retainedBacking_ = false;
    std::string colorFormat_;
};

// Frames drawn into a pbuffer-backed context on the surfaceless platform. Presenting shows nothing but
// ends the frame as a swap would: the software renderer keeps every queued command (and the memory it
// binds) until the frame is flushed.
class KTHeadlessGLLayer : public KTGLLayer {
  public:
    std::unique_ptr<plat::GLContext> createContext(GLenum depthFormat) override;
    bool presentFramebuffer(plat::GLContext& context, GLuint framebuffer) override;
    bool isHeadless() const override { return true; }
};

// Frames shown in an X11 window: the view draws into the window's surface (which follows the window's
// size), its frame scaled to the largest size of its own shape that the window holds and centred between
// black bars (plat::fitPicture), and the surface is shown (only the picture, where the context puts frames
// in the window itself). The window must outlive the layer and its context.
class KTX11GLLayer : public KTGLLayer {
  public:
    explicit KTX11GLLayer(plat::X11Window& window) : window_(window) {}
    std::unique_ptr<plat::GLContext> createContext(GLenum depthFormat) override;
    bool presentFramebuffer(plat::GLContext& context, GLuint framebuffer) override;
    bool isHeadless() const override { return false; }
    bool drawsIntoSurface() const override { return true; }
    bool followWindow(plat::GLContext& context) override;

  private:
    plat::X11Window& window_;
};

// Framebuffer blits and multisampled storage: core in ES 3, fetched at run time; null when missing.
using KTBlitFramebufferFn = void (*)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield,
                                     GLenum);
using KTRenderbufferStorageMultisampleFn = void (*)(GLenum, GLsizei, GLenum, GLsizei, GLsizei);
KTBlitFramebufferFn ktBlitFramebuffer();
KTRenderbufferStorageMultisampleFn ktRenderbufferStorageMultisample();

}  // namespace kite
