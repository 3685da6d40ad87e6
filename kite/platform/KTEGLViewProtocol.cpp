/*
 * Keeps the frame size in pixels and the design size, and turns a resolution policy into two scale
 * factors and a centred viewport that every conversion between design points and pixels reads.
 * setDesignResolutionSize has to follow setFrameSize: it divides the frame by the design size, and
 * setFrameSize resets the design size to the frame. When a subclass reports a frame placement, the
 * viewport, scissor and clear calls map frame pixels into that placement in the framebuffer;
 * otherwise they pass frame pixels straight to GL. getScissorRect runs the same mapping backwards
 * to design points.
 */
#include "kite/platform/KTEGLViewProtocol.h"

#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kite/core/KTDirector.h"

namespace kite {

KTEGLViewProtocol::KTEGLViewProtocol() = default;

KTEGLViewProtocol::~KTEGLViewProtocol() = default;

const KTSize& KTEGLViewProtocol::getFrameSize() const {
    return m_obFrameSize;
}

void KTEGLViewProtocol::setFrameSize(float width, float height) {
    m_obFrameSize = KTSize(width, height);
    // The scale factors and viewport are left as they were until setDesignResolutionSize
    // recomputes them.
    m_obDesignSize = m_obFrameSize;
}

// Under NoBorder one axis is cut off. For example, design 480x320 on a 1024x768 frame gives a
// common scale of 2.4, so the visible size is 426.7x320.
KTSize KTEGLViewProtocol::getVisibleSize() const {
    if (m_eResolutionPolicy == kResolutionNoBorder)
        return KTSize(m_obFrameSize.width / m_fScaleX, m_obFrameSize.height / m_fScaleY);
    return m_obDesignSize;
}

KTPoint KTEGLViewProtocol::getVisibleOrigin() const {
    if (m_eResolutionPolicy == kResolutionNoBorder)
        return KTPoint((m_obDesignSize.width - m_obFrameSize.width / m_fScaleX) * 0.5f,
                       (m_obDesignSize.height - m_obFrameSize.height / m_fScaleY) * 0.5f);
    return KTPoint(0, 0);
}

void KTEGLViewProtocol::setDesignResolutionSize(float width, float height,
                                                ResolutionPolicy resolutionPolicy) {
    // A zero side would divide by zero below, so the call changes nothing.
    if (width == 0.0f || height == 0.0f) return;
    m_obDesignSize = KTSize(width, height);
    m_fScaleX = m_obFrameSize.width / m_obDesignSize.width;
    m_fScaleY = m_obFrameSize.height / m_obDesignSize.height;

    switch (resolutionPolicy) {
        case kResolutionNoBorder:
            // The larger scale fills the whole frame. In the 1024x768 example the scales are 2.133
            // and 2.4, and 2.4 wins.
            m_fScaleX = m_fScaleY = std::max(m_fScaleX, m_fScaleY);
            break;
        case kResolutionShowAll:
            m_fScaleX = m_fScaleY = std::min(m_fScaleX, m_fScaleY);
            break;
        case kResolutionFixedHeight:
            m_fScaleX = m_fScaleY;
            // Width follows the frame's aspect. A design height of 320 on a 768-pixel-high frame
            // gives a scale of 2.4 and a width of ceil(1024 / 2.4) = 427.
            m_obDesignSize.width = std::ceil(m_obFrameSize.width / m_fScaleX);
            break;
        case kResolutionFixedWidth:
            m_fScaleY = m_fScaleX;
            m_obDesignSize.height = std::ceil(m_obFrameSize.height / m_fScaleY);
            break;
        default:
            break;
    }

    // The viewport is the design area in frame pixels, centred. Under ShowAll in the example it is
    // 1024x682.7 at y 42.7; under NoBorder its origin goes negative.
    const float viewPortWidth = m_obDesignSize.width * m_fScaleX;
    const float viewPortHeight = m_obDesignSize.height * m_fScaleY;
    m_obViewPort.setRect((m_obFrameSize.width - viewPortWidth) * 0.5f,
                         (m_obFrameSize.height - viewPortHeight) * 0.5f, viewPortWidth, viewPortHeight);
    m_eResolutionPolicy = resolutionPolicy;

    KTDirector* director = KTDirector::sharedDirector();
    // The director takes the design size as its window size, then rebuilds its stats label and GL
    // defaults for it.
    director->m_obWinSizeInPoints = getDesignResolutionSize();
    director->createStatsLabel();
    director->setGLDefaultValues();
}

const KTSize& KTEGLViewProtocol::getDesignResolutionSize() const {
    return m_obDesignSize;
}

void KTEGLViewProtocol::setTouchDelegate(EGLTouchDelegate* delegate) {
    m_pTouchDelegate = delegate;
}

namespace {

struct PixelBox {
    GLint x, y;
    GLsizei width, height;
};

// A box of frame pixels in the framebuffer that holds the frame at `placement`: each edge scaled and
// rounded on its own, so boxes that meet in the frame meet in the framebuffer and the whole frame's box is
// the placement exactly.
PixelBox placeBox(const KTRect& placement, const KTSize& frame, float x, float y, float w, float h) {
    // The ratio of framebuffer pixels to frame pixels. Each edge is rounded on its own, not the
    // size, so boxes that share an edge stay joined.
    const float kx = placement.size.width / frame.width, ky = placement.size.height / frame.height;
    const auto left = std::lround(placement.origin.x + x * kx),
               right = std::lround(placement.origin.x + (x + w) * kx);
    const auto bottom = std::lround(placement.origin.y + y * ky),
               top = std::lround(placement.origin.y + (y + h) * ky);
    return {static_cast<GLint>(left), static_cast<GLint>(bottom), static_cast<GLsizei>(right - left),
            static_cast<GLsizei>(top - bottom)};
}

bool placed(const KTRect& placement, const KTSize& frame) {
    // False for the empty rectangle the base getFramePlacement returns, and for a zero frame,
    // which would make placeBox divide by zero.
    return placement.size.width > 0 && placement.size.height > 0 && frame.width > 0 && frame.height > 0;
}

}  // namespace

void KTEGLViewProtocol::setViewPortInPoints(float x, float y, float w, float h) {
    const KTRect placement = getFramePlacement();
    if (placed(placement, m_obFrameSize)) {
        // Design points become frame pixels through the scale and the viewport origin, then
        // framebuffer pixels through the placement.
        const PixelBox b = placeBox(placement, m_obFrameSize, x * m_fScaleX + m_obViewPort.origin.x,
                                    y * m_fScaleY + m_obViewPort.origin.y, w * m_fScaleX, h * m_fScaleY);
        glViewport(b.x, b.y, b.width, b.height);
        return;
    }
    // Without a placement, frame pixels are the framebuffer's; the casts truncate.
    glViewport(static_cast<GLint>(x * m_fScaleX + m_obViewPort.origin.x),
               static_cast<GLint>(y * m_fScaleY + m_obViewPort.origin.y), static_cast<GLsizei>(w * m_fScaleX),
               static_cast<GLsizei>(h * m_fScaleY));
}

void KTEGLViewProtocol::setScissorInPoints(float x, float y, float w, float h) {
    const KTRect placement = getFramePlacement();
    if (placed(placement, m_obFrameSize)) {
        const PixelBox b = placeBox(placement, m_obFrameSize, x * m_fScaleX + m_obViewPort.origin.x,
                                    y * m_fScaleY + m_obViewPort.origin.y, w * m_fScaleX, h * m_fScaleY);
        // Negative sizes are clamped to zero, since GL rejects a negative scissor width or height.
        glScissor(b.x, b.y, std::max<GLsizei>(b.width, 0), std::max<GLsizei>(b.height, 0));
        return;
    }
    glScissor(static_cast<GLint>(x * m_fScaleX + m_obViewPort.origin.x),
              static_cast<GLint>(y * m_fScaleY + m_obViewPort.origin.y), static_cast<GLsizei>(w * m_fScaleX),
              static_cast<GLsizei>(h * m_fScaleY));
}

void KTEGLViewProtocol::clearFrame(unsigned int mask) {
    const KTRect placement = getFramePlacement();
    if (!placed(placement, m_obFrameSize)) {
        glClear(mask);
        return;
    }
    // The bars beside the frame keep their black: only the frame's place is cleared.
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    GLint box[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    glEnable(GL_SCISSOR_TEST);
    glScissor(static_cast<GLint>(placement.origin.x), static_cast<GLint>(placement.origin.y),
              static_cast<GLsizei>(placement.size.width), static_cast<GLsizei>(placement.size.height));
    glClear(mask);
    glScissor(box[0], box[1], box[2], box[3]);
    if (!scissor) glDisable(GL_SCISSOR_TEST);
}

bool KTEGLViewProtocol::isScissorEnabled() {
    return glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
}

KTRect KTEGLViewProtocol::getScissorRect() {
    GLfloat box[4] = {0, 0, 0, 0};
    // GL reports the box in framebuffer pixels.
    glGetFloatv(GL_SCISSOR_BOX, box);
    const KTRect placement = getFramePlacement();
    if (placed(placement, m_obFrameSize)) {
        // Back from the framebuffer's pixels to the frame's.
        const float kx = m_obFrameSize.width / placement.size.width,
                    ky = m_obFrameSize.height / placement.size.height;
        // For example, with a 2048x1536 placement at (100, 0) for a 1024x768 frame, a box x of 300
        // becomes frame pixel 100.
        box[0] = (box[0] - placement.origin.x) * kx;
        box[1] = (box[1] - placement.origin.y) * ky;
        box[2] *= kx;
        box[3] *= ky;
    }
    // Frame pixels become design points by undoing the viewport origin and the scale.
    return KTRect((box[0] - m_obViewPort.origin.x) / m_fScaleX, (box[1] - m_obViewPort.origin.y) / m_fScaleY,
                  box[2] / m_fScaleX, box[3] / m_fScaleY);
}

void KTEGLViewProtocol::setViewName(const char* viewName) {
    // A null or empty name is ignored, and the previous name is kept.
    if (!viewName || viewName[0] == '\0') return;
    std::strncpy(m_szName, viewName, sizeof(m_szName) - 1);
    // strncpy leaves no terminator when the source fills the buffer, so one is written at the end;
    // longer names are cut to 49 characters.
    m_szName[sizeof(m_szName) - 1] = '\0';
}

}  // namespace kite
