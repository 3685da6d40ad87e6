/*
 * Sets up and runs the GL side of the view. create makes a context through the layer, makes it
 * current and builds the framebuffers; resizeFromLayer, followWindow and present then keep them
 * sized and show each frame. Headless, drawing goes into a colour renderbuffer of its own that
 * resizeFromLayer sizes; in a window it goes into framebuffer 0 of the surface. With
 * multisampling, drawing goes into a separate multisampled framebuffer, which makeStorage rebuilds
 * at each new size and present resolves with a blit before the layer shows the frame. Only
 * resizeFromLayer and the destructor make the context current; followWindow and present expect it
 * to be current already.
 */
#include "kite/platform/linux/KTES2Renderer.h"

#include <algorithm>
#include <cstdio>

#include "kite/base/KTMacros.h"
#include "kite/platform/linux/KTGLLayer.h"
#include "platform/base/Log.h"

namespace kite {
namespace {

constexpr GLenum kMaxSamples = 0x8D57;
constexpr GLenum kReadFramebuffer = 0x8CA8;
constexpr GLenum kDrawFramebuffer = 0x8CA9;

// Logs one pending GL error with the calling function and line. glGetError returns only one flag
// per call, so other queued errors stay queued.
void printGLError(const char* operation, int line) {
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        plat::log(plat::LogLevel::Error, "OpenGL error 0x%04X in %s %d\n", error, operation, line);
}
#define KT_CHECK_GL_ERROR() printGLError(__func__, __LINE__)

}  // namespace

// Clamps the request to the driver's maximum, and a negative maximum counts as 0. Asking 8 with a
// maximum of 4 gives 4, asking 2 gives 2, and any request with a maximum of -1 gives 0.
unsigned KTES2Renderer::samplesFor(unsigned requested, GLint maximum) {
    return std::min(requested, static_cast<unsigned>(std::max<GLint>(maximum, 0)));
}

std::shared_ptr<KTES2Renderer> KTES2Renderer::create(GLenum depthFormat, GLenum pixelFormat,
                                                     const void* sharegroup, bool multiSampling,
                                                     unsigned requestedSamples, KTGLLayer& layer) {
    // The constructor is private, so make_shared cannot reach it. When init fails, the renderer is
    // dropped here and its destructor deletes whatever GL objects were already made.
    std::shared_ptr<KTES2Renderer> renderer(new KTES2Renderer());
    if (!renderer->initWithDepthFormat(depthFormat, pixelFormat, sharegroup, multiSampling, requestedSamples,
                                       layer))
        return nullptr;
    return renderer;
}

bool KTES2Renderer::initWithDepthFormat(GLenum depthFormat, GLenum pixelFormat, const void* sharegroup,
                                        bool multiSampling, unsigned requestedSamples, KTGLLayer& layer) {
    if (sharegroup)
        plat::logWarning("kite: GL share groups are not supported; the view gets its own context");
    // Every GL call below needs this context current, so if it cannot be made or made current,
    // init ends before any GL object exists.
    context_ = layer.createContext(depthFormat);
    if (!context_ || !context_->makeCurrent()) return false;

    depthFormat_ = depthFormat;
    pixelFormat_ = pixelFormat;
    multiSampling_ = multiSampling;
    inSurface_ = layer.drawsIntoSurface();
    // Multisampling needs both fetched entry points: the storage call for makeStorage and the blit
    // for present. If either is missing, multisampling stays off for the renderer's life and the
    // requested sample count goes unused.
    if (multiSampling_ && (!ktRenderbufferStorageMultisample() || !ktBlitFramebuffer())) {
        plat::logWarning("kite: the GL driver has no multisampled framebuffers; multisampling is off");
        multiSampling_ = false;
    }

    // A surface gets no framebuffer of its own. The multisampled one, if any, gets its storage
    // only from followWindow, which resizeFromLayer calls.
    if (inSurface_) {
        // Framebuffer 0 is the surface, with the depth and stencil the layer gave it.
        if (multiSampling_) makeMultisampleFramebuffer(requestedSamples);
        KT_CHECK_GL_ERROR();
        return true;
    }

    // Headless, the default framebuffer gets the colour renderbuffer as its colour attachment. The
    // renderbuffer has no storage yet; resizeFromLayer allocates it at the drawable's size.
    glGenFramebuffers(1, &defaultFramebuffer_);
    KTAssert(defaultFramebuffer_, "Can't create default frame buffer");
    glGenRenderbuffers(1, &colorRenderbuffer_);
    KTAssert(colorRenderbuffer_, "Can't create default render buffer");
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorRenderbuffer_);

    // The multisampled framebuffer is left bound, so drawing goes there and present resolves it
    // into the default one.
    if (multiSampling_) {
        makeMultisampleFramebuffer(requestedSamples);
        glBindFramebuffer(GL_FRAMEBUFFER, msaaFramebuffer_);
    }
    KT_CHECK_GL_ERROR();
    return true;
}

void KTES2Renderer::makeMultisampleFramebuffer(unsigned requestedSamples) {
    // The framebuffer gets no attachments here; makeStorage adds them once a size is known.
    GLint maxSamples = 0;
    glGetIntegerv(kMaxSamples, &maxSamples);
    samplesToUse_ = samplesFor(requestedSamples, maxSamples);
    glGenFramebuffers(1, &msaaFramebuffer_);
    KTAssert(msaaFramebuffer_, "Can't create default MSAA frame buffer");
}

KTES2Renderer::~KTES2Renderer() {
    plat::logInfo("kite: deallocing %s", description().c_str());
    // GL objects can be deleted only while their context is current, so if it cannot be made
    // current nothing is deleted. The names are zeroed either way, and a zero name is skipped as
    // never made.
    if (context_ && (context_->isCurrent() || context_->makeCurrent())) {
        if (defaultFramebuffer_) glDeleteFramebuffers(1, &defaultFramebuffer_);
        if (colorRenderbuffer_) glDeleteRenderbuffers(1, &colorRenderbuffer_);
        if (depthBuffer_) glDeleteRenderbuffers(1, &depthBuffer_);
        if (msaaColorbuffer_) glDeleteRenderbuffers(1, &msaaColorbuffer_);
        if (msaaFramebuffer_) glDeleteFramebuffers(1, &msaaFramebuffer_);
    }
    defaultFramebuffer_ = colorRenderbuffer_ = depthBuffer_ = msaaColorbuffer_ = msaaFramebuffer_ = 0;
    if (context_ && context_->isCurrent()) plat::GLContext::clearCurrent();
    context_.reset();
}

bool KTES2Renderer::resizeFromLayer(KTGLLayer& layer) {
    // This makes the context current itself, so it may follow GL work done in another context.
    if (!context_->isCurrent()) context_->makeCurrent();
    // In a surface, the backing size is the drawable's rather than the surface's. The storage
    // state comes from followWindow.
    if (inSurface_) {
        backingWidth_ = layer.drawableWidth();
        backingHeight_ = layer.drawableHeight();
        plat::logInfo("kite: surface size: %dx%d", backingWidth_, backingHeight_);
        followWindow(layer);
        glBindFramebuffer(GL_FRAMEBUFFER, multiSampling_ ? msaaFramebuffer_ : 0);
        return storageComplete_;
    }
    glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
    // Drains errors left by earlier calls, so the check after glRenderbufferStorage sees only its
    // own.
    while (glGetError() != GL_NO_ERROR) {
    }
    glRenderbufferStorage(GL_RENDERBUFFER, pixelFormat_, layer.drawableWidth(), layer.drawableHeight());
    if (glGetError() != GL_NO_ERROR) plat::logError("failed to call context");

    // The size is read back from the renderbuffer, so the backing size is what the driver
    // allocated rather than what was asked for.
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &backingWidth_);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &backingHeight_);
    plat::logInfo("kite: surface size: %dx%d", backingWidth_, backingHeight_);
    return makeStorage(backingWidth_, backingHeight_);
}

bool KTES2Renderer::makeStorage(GLint width, GLint height) {
    // Cleared first, so any failing return below leaves the storage marked incomplete for
    // resizeFromLayer to report.
    storageComplete_ = false;
    if (multiSampling_) {
        // The multisampled colour buffer is made anew at every size: the old one is deleted and a
        // new one gets samplesToUse_ samples.
        if (msaaColorbuffer_) {
            glDeleteRenderbuffers(1, &msaaColorbuffer_);
            msaaColorbuffer_ = 0;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, msaaFramebuffer_);
        glGenRenderbuffers(1, &msaaColorbuffer_);
        KTAssert(msaaColorbuffer_, "Can't create MSAA color buffer");
        glBindRenderbuffer(GL_RENDERBUFFER, msaaColorbuffer_);
        ktRenderbufferStorageMultisample()(GL_RENDERBUFFER, static_cast<GLsizei>(samplesToUse_), pixelFormat_,
                                           width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColorbuffer_);
        GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            plat::logError("Failed to make complete framebuffer object 0x%X", status);
            return false;
        }
    }
    KT_CHECK_GL_ERROR();

    if (depthFormat_) {
        // The depth buffer is made once and only its storage is reallocated. It is multisampled
        // exactly when the colour is, since the attachments of one framebuffer must agree in
        // sample count.
        if (!depthBuffer_) {
            glGenRenderbuffers(1, &depthBuffer_);
            KTAssert(depthBuffer_, "Can't create depth buffer");
        }
        glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
        if (multiSampling_) {
            ktRenderbufferStorageMultisample()(GL_RENDERBUFFER, static_cast<GLsizei>(samplesToUse_),
                                               depthFormat_, width, height);
        } else {
            glRenderbufferStorage(GL_RENDERBUFFER, depthFormat_, width, height);
        }
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer_);
        // A packed depth-stencil format serves as both attachments from the one renderbuffer.
        if (depthFormat_ == GL_DEPTH24_STENCIL8_OES)
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthBuffer_);
        glBindRenderbuffer(GL_RENDERBUFFER, colorRenderbuffer_);
    }
    KT_CHECK_GL_ERROR();
    // Checks whichever framebuffer is bound: the multisampled one when multisampling, otherwise
    // the default one bound in init.
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        plat::logError("Failed to make complete framebuffer object 0x%X", status);
        return false;
    }
    storageComplete_ = true;
    return true;
}

bool KTES2Renderer::followWindow(KTGLLayer& layer) {
    // Only a surface follows the window; a view with its own framebuffer returns false and touches
    // no GL state.
    if (!inSurface_) return false;
    const bool changed = layer.followWindow(*context_);
    // A multisampled surface has its buffers rebuilt at the new surface size whenever the layer
    // reports a change. Without multisampling, drawing goes straight to framebuffer 0, which
    // always counts as complete.
    if (changed && multiSampling_) {
        glBindFramebuffer(GL_FRAMEBUFFER, msaaFramebuffer_);
        makeStorage(layer.surfaceWidth(), layer.surfaceHeight());
    } else if (!multiSampling_) {
        storageComplete_ = true;
    }
    const KTGLLayer::Box& p = layer.picture();
    // Bars exist whenever the picture does not fill the surface, for example an 800x450 picture in
    // an 800x600 surface.
    const bool bars = p.width != layer.surfaceWidth() || p.height != layer.surfaceHeight();
    if (layer.showsSurfaceBars() && (changed || (bars && !layer.keepsContents()))) {
        // Black bars: once for a surface that keeps them, before every frame for one that may not. The
        // frames clear only the picture's place.
        GLfloat clear[4] = {0, 0, 0, 0};
        // The clear colour and scissor state are saved and later restored. This lets the black
        // clear cover the whole of framebuffer 0 while the frame's own state stays as it was.
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (scissor) glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        if (scissor) glEnable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, multiSampling_ ? msaaFramebuffer_ : 0);
    }
    return changed;
}

void KTES2Renderer::present(KTGLLayer& layer) {
    if (multiSampling_) {
        // The scissor test clips blits too, so it is off for the resolve and restored after.
        GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        if (scissor) glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(kReadFramebuffer, msaaFramebuffer_);
        glBindFramebuffer(kDrawFramebuffer, defaultFramebuffer_);
        // A multisampled image resolves only into the same box; in a surface, that is the picture's.
        KTGLLayer::Box box{0, 0, backingWidth_, backingHeight_};
        // A 1280x720 picture at y 60 in a 1280x840 surface resolves rows 60 to 780 only, leaving
        // the bars as they were.
        if (inSurface_) box = layer.picture();
        ktBlitFramebuffer()(box.x, box.y, box.x + box.width, box.y + box.height, box.x, box.y,
                            box.x + box.width, box.y + box.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
        if (scissor) glEnable(GL_SCISSOR_TEST);
    }
    layer.presentFramebuffer(*context_, defaultFramebuffer_);
    // presentFramebuffer leaves the default framebuffer bound, so the multisampled one is bound
    // again for the next frame's drawing.
    if (multiSampling_) glBindFramebuffer(GL_FRAMEBUFFER, msaaFramebuffer_);
}

std::string KTES2Renderer::description() const {
    // Text for log lines such as the destructor's; snprintf cuts anything past 95 characters.
    char text[96];
    std::snprintf(text, sizeof text, "<%s = %08X | size = %ix%i>", "KTES2Renderer",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)), backingWidth_, backingHeight_);
    return text;
}

}  // namespace kite
