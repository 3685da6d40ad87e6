/*
 * Wraps the shared EAGLView as the process-wide GL view. The constructor copies the surface's size
 * into the frame and design sizes, and the other methods forward to the shared EAGLView when it
 * exists, doing nothing or returning an empty rect when it does not.
 */
#include "kite/platform/KTEGLView.h"

#include "kite/base/KTMacros.h"
#include "kite/platform/KTDirectorCaller.h"
#include "kite/platform/linux/EAGLView.h"

namespace kite {

KTEGLView::KTEGLView() {
    auto view = EAGLView::sharedEGLView();
    KTAssert(view, "EAGLView must exist before the GL view");
    // An 800 by 480 surface gives a frame size of 800 by 480, and the design size starts equal to
    // it.
    m_obFrameSize = KTSize(static_cast<float>(view->getWidth()), static_cast<float>(view->getHeight()));
    m_obDesignSize = m_obFrameSize;
}

KTEGLView::~KTEGLView() = default;

namespace {
KTEGLView* s_sharedOpenGLView = nullptr;
}

KTEGLView* KTEGLView::sharedOpenGLView() {
    if (!s_sharedOpenGLView) s_sharedOpenGLView = new KTEGLView();
    return s_sharedOpenGLView;
}

void KTEGLView::purgeSharedOpenGLView() {
    // Deleting null is harmless on a first call; clearing the pointer lets the next
    // sharedOpenGLView build a fresh view.
    delete s_sharedOpenGLView;
    s_sharedOpenGLView = nullptr;
}

void KTEGLView::end() {
    // The director caller is torn down before the surface view is removed.
    KTDirectorCaller::destroy();
    if (auto view = EAGLView::sharedEGLView()) view->removeFromSuperview();
}

bool KTEGLView::isOpenGLReady() {
    return EAGLView::sharedEGLView() != nullptr;
}

void KTEGLView::swapBuffers() {
    if (auto view = EAGLView::sharedEGLView()) view->swapBuffers();
}

KTRect KTEGLView::getFramePlacement() const {
    auto view = EAGLView::sharedEGLView();
    return view ? view->framePlacement() : KTRect();
}

void KTEGLView::setIMEKeyboardState(bool open) {
    auto view = EAGLView::sharedEGLView();
    if (!view) return;
    if (open)
        view->becomeFirstResponder();
    else
        view->resignFirstResponder();
}

// Sets both scales to the one value and asks the surface to lay out again; returns true whether or
// not a view exists.
bool KTEGLView::setContentScaleFactor(float scale) {
    KTAssert(m_eResolutionPolicy == kResolutionUnKnown, "m_eResolutionPolicy == kResolutionUnKnown");
    m_fScaleX = m_fScaleY = scale;
    if (auto view = EAGLView::sharedEGLView()) view->setNeedsLayout();
    return true;
}

}  // namespace kite
