/*
 * Creates and drives the view that carries the GL surface. viewWithFrame builds a view, stores its
 * settings and makes a renderer for a layer from the main screen; only if that succeeds does it
 * become the shared view. Layout is deferred: setting the content scale posts a single layout to
 * the main run loop. That layout resizes the drawable and the renderer, reads back the backing
 * size, moves the director's viewport when the renderer draws into a window surface, and draws a
 * frame. swapBuffers lays the key window's views over the frame before presenting it. Touches go
 * first to platform windows, and key input waits in a bounded queue until it is taken.
 */
#include "kite/platform/linux/EAGLView.h"

#include "kite/base/KTMacros.h"
#include "kite/platform/linux/KTGLLayer.h"
#include "kite/platform/linux/KTScreen.h"
#include "platform/base/Log.h"
#include "platform/media/GLContext.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Window.h"

namespace kite {

const char* const kEAGLColorFormatRGB565 = "EAGLColorFormat565";
const char* const kEAGLColorFormatRGBA8 = "EAGLColorFormatRGBA8";

namespace {
// A weak pointer, so the registry never keeps a view alive; sharedEGLView returns null once the
// last owner lets go.
std::weak_ptr<EAGLView>& sharedView() {
    static std::weak_ptr<EAGLView> view;
    return view;
}
}  // namespace

std::shared_ptr<EAGLView> EAGLView::viewWithFrame(const KTRect& frame) {
    // The defaults are RGB565 colour, no depth buffer, no preserved back buffer, no share group
    // and no multisampling.
    return viewWithFrame(frame, kEAGLColorFormatRGB565, 0, false, nullptr, false, 0);
}

std::shared_ptr<EAGLView> EAGLView::viewWithFrame(const KTRect& frame, const std::string& pixelFormat) {
    return viewWithFrame(frame, pixelFormat, 0, false, nullptr, false, 0);
}

std::shared_ptr<EAGLView> EAGLView::viewWithFrame(const KTRect& frame, const std::string& pixelFormat,
                                                  GLenum depthFormat) {
    return viewWithFrame(frame, pixelFormat, depthFormat, false, nullptr, false, 0);
}

std::shared_ptr<EAGLView> EAGLView::viewWithFrame(const KTRect& frame, const std::string& pixelFormat,
                                                  GLenum depthFormat, bool preserveBackbuffer,
                                                  const void* sharegroup, bool multiSampling,
                                                  unsigned numberOfSamples) {
    // The view is owned by a shared_ptr before initWithFrame runs, because initWithFrame reaches
    // setNeedsLayout, and weak_from_this only works on an object already held by a shared_ptr.
    // make_shared cannot reach the private constructor.
    std::shared_ptr<EAGLView> view(new EAGLView());
    if (!view->initWithFrame(frame, pixelFormat, depthFormat, preserveBackbuffer, sharegroup, multiSampling,
                             numberOfSamples))
        return nullptr;
    sharedView() = view;
    return view;
}

std::shared_ptr<EAGLView> EAGLView::sharedEGLView() {
    return sharedView().lock();
}

std::shared_ptr<KTGLLayer> EAGLView::layerClass() {
    return KTScreen::mainScreen().makeLayer();
}

bool EAGLView::initWithFrame(const KTRect& frame, const std::string& pixelFormat, GLenum depthFormat,
                             bool preserveBackbuffer, const void* sharegroup, bool multiSampling,
                             unsigned numberOfSamples) {
    // Every setting is stored before setupSurfaceWithSharegroup, which reads them.
    frame_ = frame;
    layer_ = layerClass();
    isUseUITextField_ = true;
    pixelformat_ = pixelFormat;
    depthFormat_ = depthFormat;
    multiSampling_ = multiSampling;
    requestedSamples_ = numberOfSamples;
    preserveBackbuffer_ = preserveBackbuffer;
    if (!setupSurfaceWithSharegroup(sharegroup)) return false;
    originalRect_ = frame_;
    // The surface gets the screen's native pixel count.
    setContentScaleFactor(KTScreen::mainScreen().scale());
    return true;
}

EAGLView::~EAGLView() {
    // The compositor's textures live in the renderer's context.
    if (compositor_ && context_ && (context_->isCurrent() || context_->makeCurrent()))
        compositor_->releaseResources();
    compositor_.reset();
    renderer_.reset();
}

bool EAGLView::setupSurfaceWithSharegroup(const void* sharegroup) {
    layer_->setOpaque(true);
    layer_->setDrawableProperties(preserveBackbuffer_, pixelformat_);
    // The renderer is built around the layer whose drawable properties were set just above.
    renderer_ = KTES2Renderer::create(depthFormat_, convertPixelFormat(pixelformat_), sharegroup,
                                      multiSampling_, requestedSamples_, *layer_);
    if (!renderer_) {
        // Said, not asserted: a machine without a usable GL driver is not a fault of the program, and the
        // caller gets no view rather than an abort.
        plat::logError("EAGLView: OpenGL ES 2.O is required.");
        return false;
    }
    context_ = renderer_->context();
    // A leftover GL error is logged but does not fail the setup.
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        plat::log(plat::LogLevel::Error, "OpenGL error 0x%04X in %s %d\n", error, __func__, __LINE__);
    return true;
}

GLenum EAGLView::convertPixelFormat(const std::string& pixelFormat) {
    // Any name other than the RGB565 one, including an unknown name, gives RGBA8. The string is
    // compared by content.
    return pixelFormat == kEAGLColorFormatRGB565 ? GL_RGB565 : GL_RGBA8_OES;
}

void EAGLView::setContentScaleFactor(float scale) {
    // Rejects zero, negative and NaN scales, since NaN > 0 is false.
    if (!(scale > 0)) return;
    contentScaleFactor_ = scale;
    setNeedsLayout();
}

void EAGLView::setNeedsLayout() {
    // Repeated requests before the run loop gets to the layout collapse into one. The weak pointer
    // lets a view destroyed in the meantime skip it.
    if (layoutPending_) return;
    layoutPending_ = true;
    std::weak_ptr<EAGLView> weak = weak_from_this();
    plat::RunLoop::main().post([weak] {
        if (auto view = weak.lock()) view->layoutIfNeeded();
    });
}

void EAGLView::layoutIfNeeded() {
    if (layoutPending_) layoutSubviews();
}

void EAGLView::layoutSubviews() {
    // Cleared first, so a layout requested during this one is posted again rather than lost.
    layoutPending_ = false;
    // The drawable is the frame size times the content scale, truncated: a 480x320 frame at scale
    // 2 gives 960x640.
    layer_->setDrawableSize(getWidth(), getHeight());
    renderer_->resizeFromLayer(*layer_);
    // The size is taken from the renderer, not from the request, because that is what the buffers
    // really got.
    size_ = renderer_->backingSize();
    if (renderer_->drawsIntoSurface()) placeFrame();
    drawSceneAfterLayout();
}

void EAGLView::swapBuffers() {
    // Compositing has to come before present, or the views would miss the frame being shown.
    compositeViews();
    renderer_->present(*layer_);
    // The next frame is drawn for the window's size as it is now.
    if (renderer_->followWindow(*layer_)) placeFrame();
}

KTRect EAGLView::framePlacement() const {
    // Empty means no placement, so GL calls use frame pixels directly.
    if (!renderer_ || !renderer_->drawsIntoSurface()) return KTRect();
    const KTGLLayer::Box& p = layer_->picture();
    const KTES2Renderer::Size frame = renderer_->backingSize();
    // A frame that is the whole surface at its own size is placed as a framebuffer of its own is.
    if (p.x == 0 && p.y == 0 && p.width == frame.width && p.height == frame.height &&
        layer_->surfaceWidth() == p.width && layer_->surfaceHeight() == p.height)
        return KTRect();
    return KTRect(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.width),
                  static_cast<float>(p.height));
}

int EAGLView::getWidth() const {
    // The cast truncates: a width of 100.6 points at scale 1 gives 100 pixels.
    return static_cast<int>(frame_.size.width * contentScaleFactor_);
}
int EAGLView::getHeight() const {
    return static_cast<int>(frame_.size.height * contentScaleFactor_);
}

KTPoint EAGLView::convertPointFromViewToSurface(const KTPoint& point) const {
    KTRect b = bounds();
    // Bounds start at (0, 0). For example, with bounds 480x320 and a 960x640 surface, the point
    // (240, 160) maps to (480, 320).
    return KTPoint(static_cast<float>((point.x - b.origin.x) / b.size.width * size_.width),
                   static_cast<float>((point.y - b.origin.y) / b.size.height * size_.height));
}

KTRect EAGLView::convertRectFromViewToSurface(const KTRect& rect) const {
    KTRect b = bounds();
    return KTRect(static_cast<float>((rect.origin.x - b.origin.x) / b.size.width * size_.width),
                  static_cast<float>((rect.origin.y - b.origin.y) / b.size.height * size_.height),
                  static_cast<float>(size_.width * (rect.size.width / b.size.width)),
                  static_cast<float>(size_.height * (rect.size.height / b.size.height)));
}

std::vector<uint8_t> EAGLView::readPixels(int* width, int* height) {
    const KTES2Renderer::Size backing = renderer_->backingSize();
    KTGLLayer::Box box{0, 0, static_cast<int>(backing.width), static_cast<int>(backing.height)};
    // In a window surface the picture box is read, at the window's scale, rather than the backing
    // size.
    if (renderer_->drawsIntoSurface()) box = layer_->picture();
    // The sizes are reported even when the read below fails and returns empty.
    if (width) *width = box.width;
    if (height) *height = box.height;
    if (box.width <= 0 || box.height <= 0 || !context_ ||
        (!context_->isCurrent() && !context_->makeCurrent()))
        return {};
    return plat::readFramebufferRGBA(renderer_->defaultFramebuffer(), box.x, box.y, box.width, box.height);
}

bool EAGLView::writePNG(const std::string& path) {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels = readPixels(&width, &height);
    // Any empty read, whether from a zero box or no usable context, makes the write fail without
    // touching the file.
    if (pixels.empty()) return false;
    return plat::writeRGBAToPNG(path, pixels.data(), width, height);
}

void EAGLView::dispatchPlatformTouches(TouchPhase phase, const std::vector<EAGLTouch>& touches) {
    // Indexed by TouchPhase's value, so this order must stay Began, Moved, Ended, Cancelled.
    static constexpr plat::Touch::Phase kPhases[] = {plat::Touch::Phase::Began, plat::Touch::Phase::Moved,
                                                     plat::Touch::Phase::Ended,
                                                     plat::Touch::Phase::Cancelled};
    std::vector<EAGLTouch> forGame;
    for (const EAGLTouch& touch : touches) {
        // The view's points are the window's, moved by the view's origin.
        const plat::Point at{frame_.origin.x + touch.location.x, frame_.origin.y + touch.location.y};
        // A touch routeTouch accepts belongs to a window view; only the rest go to the game.
        if (!plat::Window::routeTouch(kPhases[static_cast<int>(phase)], touch.identity, at))
            forGame.push_back(touch);
    }
    // When window views took every touch, the game gets no callback at all.
    if (forGame.empty()) return;
    deliverTouches(phase, forGame);
}

void EAGLView::touchesBegan(const std::vector<EAGLTouch>& touches) {
    // These callbacks skip window routing and go straight to delivery.
    deliverTouches(TouchPhase::Began, touches);
}
void EAGLView::touchesMoved(const std::vector<EAGLTouch>& touches) {
    deliverTouches(TouchPhase::Moved, touches);
}
void EAGLView::touchesEnded(const std::vector<EAGLTouch>& touches) {
    deliverTouches(TouchPhase::Ended, touches);
}
void EAGLView::touchesCancelled(const std::vector<EAGLTouch>& touches) {
    deliverTouches(TouchPhase::Cancelled, touches);
}

void EAGLView::handleTouchesAfterKeyboardShow() {
    // Does nothing if text input never set a resigner.
    if (resignTextField_) resignTextField_();
}

bool EAGLView::becomeFirstResponder() {
    // Taking first responder switches off the text-field path, and resigning switches it back on.
    isUseUITextField_ = false;
    firstResponder_ = true;
    return true;
}

bool EAGLView::resignFirstResponder() {
    isUseUITextField_ = true;
    firstResponder_ = false;
    return true;
}

void EAGLView::keyInput(const EAGLKeyInput& key) {
    // Nobody may read the keys for a long time; keep the newest ones.
    if (pendingKeys_.size() >= kMaxPendingKeys) pendingKeys_.pop_front();
    pendingKeys_.push_back(key);
}

std::vector<EAGLKeyInput> EAGLView::takeKeyInput() {
    // Keys come out oldest first, and the queue is left empty.
    std::vector<EAGLKeyInput> keys(pendingKeys_.begin(), pendingKeys_.end());
    pendingKeys_.clear();
    return keys;
}

}  // namespace kite
