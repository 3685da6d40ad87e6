/*
 * Runs the scene graph frame by frame. The shared director, a KTDisplayLinkDirector made and
 * initialised on first use, owns the scheduler, action manager, touch and keypad dispatchers,
 * accelerometer, a scene stack and the running scene. pushScene, popScene and replaceScene only
 * change the stack and set a pending scene; drawScene, called from mainLoop, measures the frame's
 * delta, updates the scheduler, clears, switches to the pending scene, visits the running scene,
 * the notification node and the statistics, and swaps buffers. end() only sets a flag; the next
 * mainLoop purges scenes, caches and view and drops the director. setOpenGLView comes before
 * drawing, since it sets the window size, projection and statistics labels.
 */
#include "kite/core/KTDirector.h"

#include <GLES2/gl2.h>

#include <cctype>
#include <cstdio>

#include "kite/accelerometer/KTAccelerometer.h"
#include "kite/actions/KTActionManager.h"
#include "kite/base/KTArray.h"
#include "kite/base/KTAutoreleasePool.h"
#include "kite/base/KTMacros.h"
#include "kite/core/KTConfiguration.h"
#include "kite/core/KTScheduler.h"
#include "kite/draw/KTDrawingPrimitives.h"
#include "kite/files/KTFileUtils.h"
#include "kite/files/KTUserDefaultStore.h"
#include "kite/gl/KTGLStateCache.h"
#include "kite/gl/KTShaderCache.h"
#include "kite/image/KTImage.h"
#include "kite/keypad/KTKeypadDispatcher.h"
#include "kite/labels/KTFPSImages.h"
#include "kite/labels/KTLabelAtlas.h"
#include "kite/matrix/KTMatrix.h"
#include "kite/matrix/KTMatrixStack.h"
#include "kite/nodes/KTScene.h"
#include "kite/platform/KTApplication.h"
#include "kite/platform/KTEGLViewProtocol.h"
#include "kite/sprites/KTAnimationCache.h"
#include "kite/sprites/KTSpriteFrameCache.h"
#include "kite/text_input/KTPlatformKeyInput.h"
#include "kite/textures/KTTexture2D.h"
#include "kite/textures/KTTextureCache.h"
#include "kite/touch/KTTouchDispatcher.h"
#include "platform/base/Log.h"

namespace kite {

// Reset to 0 at the end of each drawScene, by showStats or directly, so the value shown covers at
// most one frame.
unsigned int g_drawCallCount = 0;

namespace {

KTDisplayLinkDirector* s_sharedDirector = nullptr;

// Texture cache key of the statistics font.
constexpr const char* kFPSImagesKey = "kt_fps_images";

}  // namespace

// Case-insensitive: each character is upper-cased, then h becomes h * 16777619 xor that character,
// wrapping at 32 bits. For "ab": 0 xor 65 gives 65, then 65 * 16777619 = 1090545235, xor 66 gives
// 1090545169, the same as for "AB"; an empty name gives 0.
uint32_t ktTypeIdOfName(const char* typeName) {
    uint32_t h = 0;
    for (const char* c = typeName; *c; ++c)
        h = (h * 16777619u) ^ static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(*c)));
    return h;
}

// The instance stays until its destructor clears s_sharedDirector; the next call then builds and
// initialises a new one.
KTDirector* KTDirector::sharedDirector() {
    if (!s_sharedDirector) {
        s_sharedDirector = new KTDisplayLinkDirector();
        s_sharedDirector->init();
    }
    return s_sharedDirector;
}

KTDirector::KTDirector() = default;

uint32_t KTDirector::getClassTypeInfo() {
    // Computed on the first call and kept for every later one.
    static const uint32_t id = ktTypeIdOfName("N4kite10KTDirectorE");
    return id;
}

bool KTDirector::init() {
    // Defaults first: they read the configuration into the animation interval, the statistics
    // switch and the projection that setOpenGLView applies later.
    setDefaultValues();

    m_pRunningScene = nullptr;
    m_pNextScene = nullptr;
    m_pNotificationNode = nullptr;
    m_pobScenesStack = new KTArray();
    m_pobScenesStack->init();
    m_pProjectionDelegate = nullptr;

    m_fAccumDt = 0.0f;
    m_fFrameRate = 0.0f;
    m_pFPSLabel = m_pSPFLabel = m_pDrawsLabel = nullptr;
    m_uTotalFrames = m_uFrames = 0;
    m_szFPS[0] = m_szSPF[0] = m_szDrawCalls[0] = '\0';
    // Value-initialised to zero; startAnimation and resume set it to the current time before any
    // delta is taken from it.
    m_pLastUpdate = new kt_timeval();
    m_bPaused = false;
    m_bPurgeDirecotorInNextLoop = false;
    m_bNextDeltaTimeZero = false;
    m_obWinSizeInPoints = KTSize(0, 0);
    m_pobOpenGLView = nullptr;
    m_fContentScaleFactor = 1.0f;

    m_pScheduler = new KTScheduler();
    m_pActionManager = new KTActionManager();
    // The action manager advances as part of every scheduler update, at system priority.
    m_pScheduler->scheduleUpdateForTarget(m_pActionManager, kKTPrioritySystem, false);

    m_pTouchDispatcher = new KTTouchDispatcher();
    m_pTouchDispatcher->init();
    m_pKeypadDispatcher = new KTKeypadDispatcher();
    m_pAccelerometer = new KTAccelerometer();
    // Keys typed on the platform view reach the text-input and keypad dispatchers before the game's updates.
    m_pScheduler->scheduleUpdateForTarget(KTPlatformKeyInput::sharedKeyInput(), kKTPriorityNonSystemMin,
                                          false);

    // Pushed here and popped in the destructor.
    KTAutoreleasePoolStack::sharedPoolStack()->push();
    return true;
}

bool KTDirector::hasSharedDirector() {
    return s_sharedDirector != nullptr;
}

KTDirector::~KTDirector() {
    KT_SAFE_RELEASE(m_pFPSLabel);
    KT_SAFE_RELEASE(m_pSPFLabel);
    KT_SAFE_RELEASE(m_pDrawsLabel);
    KT_SAFE_RELEASE(m_pRunningScene);
    KT_SAFE_RELEASE(m_pNotificationNode);
    KT_SAFE_RELEASE(m_pobScenesStack);
    KT_SAFE_RELEASE(m_pScheduler);
    KT_SAFE_RELEASE(m_pActionManager);
    KT_SAFE_RELEASE(m_pTouchDispatcher);
    KT_SAFE_RELEASE(m_pKeypadDispatcher);
    // The accelerometer is owned outright and deleted rather than released, as setAccelerometer
    // also does.
    KT_SAFE_DELETE(m_pAccelerometer);

    KTAutoreleasePoolStack::sharedPoolStack()->pop();
    KTAutoreleasePoolStack::purge();

    KT_SAFE_DELETE(m_pLastUpdate);
    // Cleared only when this is the shared director, so destroying any other director leaves the
    // shared one in place.
    if (s_sharedDirector == this) s_sharedDirector = nullptr;
}

void KTDirector::setDefaultValues() {
    KTConfiguration* conf = KTConfiguration::sharedConfiguration();

    // A kite.fps of 60 gives 1/60, about 0.0167 s; the old interval starts equal so a resume
    // before any pause restores the same rate.
    m_dOldAnimationInterval = m_dAnimationInterval = 1.0 / conf->getNumber("kite.fps", 60);
    m_bDisplayStats = conf->getBool("kite.display_fps", false);

    const std::string projection = conf->getCString("kite.gl.projection", "3d");
    // An unknown name leaves m_eProjection as it was.
    if (projection == "3d")
        m_eProjection = kKTDirectorProjection3D;
    else if (projection == "2d")
        m_eProjection = kKTDirectorProjection2D;
    else if (projection == "custom")
        m_eProjection = kKTDirectorProjectionCustom;

    const std::string pixelFormat = conf->getCString("kite.texture.pixel_format_for_png", "rgba8888");
    // An unknown format leaves the texture default as it was.
    if (pixelFormat == "rgba8888")
        KTTexture2D::setDefaultAlphaPixelFormat(kKTTexture2DPixelFormat_RGBA8888);
    else if (pixelFormat == "rgba4444")
        KTTexture2D::setDefaultAlphaPixelFormat(kKTTexture2DPixelFormat_RGBA4444);
    else if (pixelFormat == "rgba5551")
        KTTexture2D::setDefaultAlphaPixelFormat(kKTTexture2DPixelFormat_RGB5A1);

    KTTexture2D::PVRImagesHavePremultipliedAlpha(
        conf->getBool("kite.texture.pvrv2_has_alpha_premultiplied", false));
}

void KTDirector::setScheduler(KTScheduler* scheduler) {
    if (m_pScheduler == scheduler) return;
    KT_SAFE_RETAIN(scheduler);
    KT_SAFE_RELEASE(m_pScheduler);
    m_pScheduler = scheduler;
}

void KTDirector::setActionManager(KTActionManager* actionManager) {
    if (m_pActionManager == actionManager) return;
    KT_SAFE_RETAIN(actionManager);
    KT_SAFE_RELEASE(m_pActionManager);
    m_pActionManager = actionManager;
}

void KTDirector::setTouchDispatcher(KTTouchDispatcher* touchDispatcher) {
    if (m_pTouchDispatcher == touchDispatcher) return;
    KT_SAFE_RETAIN(touchDispatcher);
    KT_SAFE_RELEASE(m_pTouchDispatcher);
    m_pTouchDispatcher = touchDispatcher;
}

void KTDirector::setKeypadDispatcher(KTKeypadDispatcher* keypadDispatcher) {
    // No equality check here: retaining the new one before releasing the old keeps an object
    // passed twice alive.
    KT_SAFE_RETAIN(keypadDispatcher);
    KT_SAFE_RELEASE(m_pKeypadDispatcher);
    m_pKeypadDispatcher = keypadDispatcher;
}

void KTDirector::setAccelerometer(KTAccelerometer* accelerometer) {
    if (m_pAccelerometer == accelerometer) return;
    KT_SAFE_DELETE(m_pAccelerometer);
    m_pAccelerometer = accelerometer;
}

void KTDirector::setNotificationNode(KTNode* node) {
    KT_SAFE_RETAIN(node);
    KT_SAFE_RELEASE(m_pNotificationNode);
    m_pNotificationNode = node;
}

void KTDirector::setOpenGLView(KTEGLViewProtocol* view) {
    if (m_pobOpenGLView == view) return;

    KTConfiguration* conf = KTConfiguration::sharedConfiguration();
    // GPU details are gathered and logged on every change of view, including a change to none.
    conf->gatherGPUInfo();
    conf->dumpInfo();

    m_pobOpenGLView = view;
    // The window size in points is the view's design resolution; with no view it is 0 by 0, and
    // convertToGL and setProjection work from that.
    m_obWinSizeInPoints = view ? view->getDesignResolutionSize() : KTSize(0, 0);

    // Rebuilt for every view, since the labels scale with its design height.
    createStatsLabel();
    if (view) setGLDefaultValues();

    if (view) {
        // Touches from the new view go to this director's dispatcher from here on.
        view->setTouchDelegate(m_pTouchDispatcher);
        if (m_pTouchDispatcher) m_pTouchDispatcher->setDispatchEvents(true);
    }
}

KTSize KTDirector::getWinSizeInPixels() const {
    // 480 by 320 points at scale 2 gives 960 by 640 pixels.
    return KTSize(m_obWinSizeInPoints.width * m_fContentScaleFactor,
                  m_obWinSizeInPoints.height * m_fContentScaleFactor);
}

void KTDirector::setContentScaleFactor(float scaleFactor) {
    if (scaleFactor == m_fContentScaleFactor) return;
    m_fContentScaleFactor = scaleFactor;
    // The labels are rebuilt so they match the new scale.
    createStatsLabel();
}

void KTDirector::setViewport() {
    if (m_pobOpenGLView)
        m_pobOpenGLView->setViewPortInPoints(0, 0, m_obWinSizeInPoints.width, m_obWinSizeInPoints.height);
}

void KTDirector::setProjection(ktDirectorProjection projection) {
    const KTSize size = m_obWinSizeInPoints;
    setViewport();

    switch (projection) {
        case kKTDirectorProjection2D: {
            mxGLMatrixMode(MX_GL_PROJECTION);
            mxGLLoadIdentity();
            mxMat4 ortho;
            mxMat4OrthographicProjection(&ortho, 0, size.width, 0, size.height, -1024, 1024);
            mxGLMultMatrix(&ortho);
            mxGLMatrixMode(MX_GL_MODELVIEW);
            mxGLLoadIdentity();
            break;
        }
        case kKTDirectorProjection3D: {
            // Puts the eye where a 60 degree vertical field of view just spans the height: for
            // height 320, zEye is about 276.7, and 160 / 276.7 is about tan 30 degrees; the far
            // plane at about 553.4 keeps the z = 0 plane well inside.
            const float zEye = size.height / 1.1566f;
            mxGLMatrixMode(MX_GL_PROJECTION);
            mxGLLoadIdentity();
            mxMat4 perspective;
            // When the perspective cannot be built, the projection stays identity.
            if (mxMat4PerspectiveProjection(&perspective, 60, size.width / size.height, 0.1f, zEye * 2)) {
                mxGLMultMatrix(&perspective);
            }
            mxGLMatrixMode(MX_GL_MODELVIEW);
            mxGLLoadIdentity();
            mxVec3 eye, center, up;
            mxVec3Fill(&eye, size.width / 2, size.height / 2, zEye);
            mxVec3Fill(&center, size.width / 2, size.height / 2, 0.0f);
            mxVec3Fill(&up, 0.0f, 1.0f, 0.0f);
            mxMat4 lookAt;
            mxMat4LookAt(&lookAt, &eye, &center, &up);
            mxGLMultMatrix(&lookAt);
            break;
        }
        case kKTDirectorProjectionCustom:
            // With no delegate only the viewport changes; the matrices keep what the previous
            // projection left.
            if (m_pProjectionDelegate) m_pProjectionDelegate->updateProjection();
            break;
        default:
            break;
    }

    m_eProjection = projection;
    // Marked dirty whatever case ran, so the next draw picks up the new matrices.
    ktSetProjectionMatrixDirty();
}

void KTDirector::setGLDefaultValues() {
    // Blending for premultiplied alpha: the source colour is added as is and the destination is
    // scaled by one minus the source alpha.
    ktGLBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    setProjection(m_eProjection);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
}

// Maps a point in design units, origin at the top left, back through the current projection and
// model-view to GL coordinates; a non-invertible transform or an empty size returns the point
// unchanged.
KTPoint KTDirector::convertToGL(const KTPoint& point) {
    mxMat4 projection, modelview, transform, inverse;
    mxGLGetMatrix(MX_GL_PROJECTION, &projection);
    mxGLGetMatrix(MX_GL_MODELVIEW, &modelview);
    mxMat4Multiply(&transform, &projection, &modelview);
    if (!mxMat4Inverse(&inverse, &transform)) return point;

    // The clip-space depth of the model origin (z over w of the transformed (0, 0, 0, 1),
    // column-major), so the converted point lands on the z = 0 plane.
    const float zClip = transform.mat[14] / transform.mat[15];
    const KTSize glSize = m_pobOpenGLView ? m_pobOpenGLView->getDesignResolutionSize() : m_obWinSizeInPoints;
    if (glSize.width == 0.0f || glSize.height == 0.0f) return point;
    mxVec3 clip, glCoord;
    // Flips y: on a 480 by 320 design, (240, 160) maps to clip (0, 0) and (0, 0) maps to (-1, 1),
    // the top left.
    mxVec3Fill(&clip, 2.0f * point.x / glSize.width - 1.0f, 1.0f - 2.0f * point.y / glSize.height, zClip);
    mxVec3TransformCoord(&glCoord, &clip, &inverse);
    return KTPoint(glCoord.x, glCoord.y);
}

void KTDirector::runWithScene(KTScene* scene) {
    if (!scene) {
        plat::logError("KTDirector: runWithScene needs a scene");
        return;
    }
    pushScene(scene);
    startAnimation();
}

void KTDirector::pushScene(KTScene* scene) {
    if (!scene) {
        plat::logError("KTDirector: pushScene needs a scene");
        return;
    }
    // The covered scene stays on the stack to come back later, so it gets no cleanup when it
    // leaves.
    m_bSendCleanupToScene = false;
    m_pobScenesStack->addObject(scene);
    m_pNextScene = scene;
}

void KTDirector::popScene() {
    // An empty stack is left alone; popping the last scene ends the director at the next mainLoop.
    if (m_pobScenesStack->count() == 0) return;
    m_pobScenesStack->removeLastObject();
    const unsigned int count = m_pobScenesStack->count();
    if (count == 0) {
        end();
    } else {
        m_bSendCleanupToScene = true;
        m_pNextScene = static_cast<KTScene*>(m_pobScenesStack->objectAtIndex(count - 1));
    }
}

void KTDirector::replaceScene(KTScene* scene) {
    if (!scene) {
        plat::logError("KTDirector: replaceScene needs a scene");
        return;
    }
    const unsigned int count = m_pobScenesStack->count();
    if (count == 0) {
        runWithScene(scene);
        return;
    }
    // The replaced scene leaves the stack for good, so it is cleaned up when it leaves.
    m_bSendCleanupToScene = true;
    scene->retain();  // the stack may hold the only other reference to it
    m_pobScenesStack->removeLastObject();
    m_pobScenesStack->addObject(scene);
    scene->release();
    m_pNextScene = scene;
}

void KTDirector::end() {
    m_bPurgeDirecotorInNextLoop = true;
}

void KTDirector::setNextScene() {
    // A push and a pop within one frame leave the running scene pending; switching it to itself would
    // send it exit and cleanup and lose its actions and timers, so the switch is simply dropped.
    if (m_pNextScene == m_pRunningScene) {
        m_pNextScene = nullptr;
        return;
    }

    // No transition scenes exist, so the leaving scene always exits and the new one always enters.
    if (m_pRunningScene) {
        m_pRunningScene->exitTransitionStarted();
        m_pRunningScene->exit();
        if (m_bSendCleanupToScene) m_pRunningScene->cleanup();
        m_pRunningScene->release();
    }
    m_pRunningScene = m_pNextScene;
    // The director holds its own reference to the running scene beside the stack's; it is released
    // when the scene leaves or the director is purged.
    m_pNextScene->retain();
    m_pNextScene = nullptr;

    if (m_pRunningScene) {
        m_pRunningScene->enter();
        m_pRunningScene->enterTransitionFinished();
    }
}

void KTDirector::pause() {
    if (m_bPaused) return;
    // The guard keeps a second pause from saving the slowed interval as the one to restore.
    m_dOldAnimationInterval = m_dAnimationInterval;
    // Four frames a second while paused: the scene is still drawn, but the scheduler is not
    // updated.
    setAnimationInterval(1 / 4.0);
    m_bPaused = true;
}

void KTDirector::resume() {
    if (!m_bPaused) return;
    setAnimationInterval(m_dOldAnimationInterval);
    // Restarting the clock keeps the paused time out of the next delta.
    kt_gettimeofday(m_pLastUpdate);
    m_bPaused = false;
    m_fDeltaTime = 0.0f;
}

void KTDirector::calculateDeltaTime() {
    kt_timeval now;
    if (kt_gettimeofday(&now) != 0) {
        plat::logError("KTDirector: cannot read the time of day");
        m_fDeltaTime = 0.0f;
        return;
    }
    // A one-shot: only the frame after it is set gets a delta of 0.
    if (m_bNextDeltaTimeZero) {
        m_fDeltaTime = 0.0f;
        m_bNextDeltaTimeZero = false;
    } else {
        // The signed microsecond difference handles the borrow: from 10.900000 to 11.100000 gives
        // 1 - 0.8 = 0.2 s; a clock stepped backwards gives a negative value, taken as 0.
        const double seconds = static_cast<double>(now.tv_sec - m_pLastUpdate->tv_sec) +
                               static_cast<double>(now.tv_usec - m_pLastUpdate->tv_usec) / 1000000.0;
        m_fDeltaTime = seconds > 0.0 ? static_cast<float>(seconds) : 0.0f;
    }
    *m_pLastUpdate = now;
}

void KTDirector::drawScene() {
    calculateDeltaTime();

    // Paused frames are still drawn, with their actions and timers frozen.
    if (!m_bPaused) m_pScheduler->update(m_fDeltaTime);

    if (m_pobOpenGLView)
        m_pobOpenGLView->clearFrame(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    else
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Whatever drew between two frames (views composited over the last one) may have aimed the attribute
    // arrays elsewhere; the first sprite of this frame aims them again.
    ktGLForgetVertexPointers();

    // The pending scene comes in after the scheduler ran for the old one, so it is drawn this
    // frame but first updated on the next.
    if (m_pNextScene) setNextScene();

    mxGLPushMatrix();
    if (m_pRunningScene) m_pRunningScene->visit();
    if (m_pNotificationNode) m_pNotificationNode->visit();
    if (m_bDisplayStats)
        showStats();
    else
        g_drawCallCount = 0;
    mxGLPopMatrix();

    m_uTotalFrames++;

    // With no view nothing is presented; the frame stays in the current GL target.
    if (m_pobOpenGLView) m_pobOpenGLView->swapBuffers();

    if (m_bDisplayStats) {
        kt_timeval now;
        kt_gettimeofday(&now);
        // Measured from the frame's start, as calculateDeltaTime recorded it, to after the swap,
        // so the figure shown includes the swap.
        m_fSecondsPerFrame =
            static_cast<float>(static_cast<double>(now.tv_sec - m_pLastUpdate->tv_sec) +
                               static_cast<double>(now.tv_usec - m_pLastUpdate->tv_usec) / 1e6);
    }
}

void KTDirector::createStatsLabel() {
    // The cached font texture and file entries are dropped only when a full set of labels existed,
    // so a first build reuses whatever the cache holds.
    const bool rebuilding = m_pFPSLabel && m_pSPFLabel;
    KT_SAFE_RELEASE_NULL(m_pFPSLabel);
    KT_SAFE_RELEASE_NULL(m_pSPFLabel);
    KT_SAFE_RELEASE_NULL(m_pDrawsLabel);
    if (rebuilding) {
        KTTextureCache::sharedTextureCache()->removeTextureForKey(kFPSImagesKey);
        KTFileUtils::sharedFileUtils()->purgeCachedEntries();
    }

    // The statistics are small and plain: a 16-bit texture is enough.
    const KTTexture2DPixelFormat currentFormat = KTTexture2D::defaultAlphaPixelFormat();
    // Restored on every path below, the failed decode included.
    KTTexture2D::setDefaultAlphaPixelFormat(kKTTexture2DPixelFormat_RGBA4444);

    auto* image = new KTImage();
    if (!image->initWithImageData(kKTFPSImagesPNG, static_cast<long>(kKTFPSImagesPNGLength),
                                  kKTImageFormat_Unknown, 0, 0, 8)) {
        plat::logError("KTDirector: the statistics font image cannot be decoded");
        image->release();
        KTTexture2D::setDefaultAlphaPixelFormat(currentFormat);
        return;
    }
    KTTexture2D* texture = KTTextureCache::sharedTextureCache()->addUIImage(image, kFPSImagesKey);
    image->release();

    // Labels scale with the design height against 320: a 640-high design doubles them.
    const float factor = m_pobOpenGLView ? m_pobOpenGLView->getDesignResolutionSize().height / 320.0f : 1.0f;
    auto makeLabel = [&](const char* text) -> KTLabelAtlas* {
        auto* label = new KTLabelAtlas();
        // The cells are measured in the picture's pixels whatever the screen's scale.
        label->setIgnoreContentScaleFactor(true);
        // Cells of 12 by 32 pixels in the font picture, the first standing for '.'.
        if (!label->initWithString(text, texture, 12, 32, '.')) {
            label->release();
            return nullptr;
        }
        label->setScale(factor);
        return label;
    };
    m_pFPSLabel = makeLabel("00.0");
    m_pSPFLabel = makeLabel("0.000");
    m_pDrawsLabel = makeLabel("000");

    KTTexture2D::setDefaultAlphaPixelFormat(currentFormat);

    const KTPoint origin = m_pobOpenGLView ? m_pobOpenGLView->getVisibleOrigin() : KTPointZero;
    // Stacked upwards from the visible origin: frames per second at the bottom, seconds per frame
    // 17 units above, draw calls at 34, each times the scale.
    if (m_pDrawsLabel) m_pDrawsLabel->setPosition(origin + KTPoint(0, 34 * factor));
    if (m_pSPFLabel) m_pSPFLabel->setPosition(origin + KTPoint(0, 17 * factor));
    if (m_pFPSLabel) m_pFPSLabel->setPosition(origin);
}

void KTDirector::showStats() {
    m_uFrames++;
    m_fAccumDt += m_fDeltaTime;

    if (m_bDisplayStats) {
        // Refreshed after more than half a second has gathered: 31 frames over 0.51 s show as
        // 60.8.
        if (m_fAccumDt > 0.5f) {
            std::snprintf(m_szSPF, sizeof(m_szSPF), "%.3f", m_fSecondsPerFrame);
            m_fFrameRate = static_cast<float>(m_uFrames) / m_fAccumDt;
            m_uFrames = 0;
            m_fAccumDt = 0.0f;
            std::snprintf(m_szFPS, sizeof(m_szFPS), "%.1f", m_fFrameRate);
            // Padded to four columns so the label keeps its width.
            std::snprintf(m_szDrawCalls, sizeof(m_szDrawCalls), "%4lu",
                          static_cast<unsigned long>(g_drawCallCount));
            // When any label is missing after a failed build, the statistics are not shown, while
            // the counting goes on.
            if (m_pFPSLabel && m_pSPFLabel && m_pDrawsLabel) {
                m_pSPFLabel->setString(m_szSPF);
                m_pFPSLabel->setString(m_szFPS);
                m_pDrawsLabel->setString(m_szDrawCalls);
            }
        }
        if (m_pFPSLabel && m_pSPFLabel && m_pDrawsLabel) {
            m_pDrawsLabel->visit();
            m_pFPSLabel->visit();
            m_pSPFLabel->visit();
        }
    }
    g_drawCallCount = 0;
}

void KTDirector::purgeDirector() {
    // Timers and touch delegates go first so none of them fire into the scenes torn down below.
    m_pScheduler->unscheduleAll();
    if (m_pTouchDispatcher) m_pTouchDispatcher->removeAllDelegates();

    if (m_pRunningScene) {
        m_pRunningScene->exitTransitionStarted();
        m_pRunningScene->exit();
        m_pRunningScene->cleanup();
        m_pRunningScene->release();
    }
    m_pRunningScene = nullptr;
    m_pNextScene = nullptr;
    m_pobScenesStack->removeAllObjects();

    stopAnimation();

    // Released before the texture cache that holds their font is purged below.
    KT_SAFE_RELEASE_NULL(m_pFPSLabel);
    KT_SAFE_RELEASE_NULL(m_pSPFLabel);
    KT_SAFE_RELEASE_NULL(m_pDrawsLabel);

    purgeBitmapFontCache();
    ktDrawFree();
    KTAnimationCache::purgeSharedAnimationCache();
    KTSpriteFrameCache::purgeSharedSpriteFrameCache();
    KTTextureCache::purgeSharedTextureCache();
    KTShaderCache::purgeSharedShaderCache();
    KTFileUtils::purgeFileUtils();
    KTConfiguration::purgeConfiguration();
    KTUserDefaultStore::purgeSharedUserDefaultStore();
    ktGLInvalidateStateCache();

    // The GL view outlives the director: it must not keep handing touches to the dispatcher released
    // with the director below.
    if (m_pobOpenGLView) {
        // The view keeps no pointer to the dispatcher released with the director.
        m_pobOpenGLView->setTouchDelegate(nullptr);
        m_pobOpenGLView->end();
    }
    m_pobOpenGLView = nullptr;

    // Drops the director's own reference last; nothing of this object may be used after this call.
    release();
}

void KTDisplayLinkDirector::mainLoop() {
    // A purge wins over drawing; the flag is cleared first so the purge runs once.
    if (m_bPurgeDirecotorInNextLoop) {
        m_bPurgeDirecotorInNextLoop = false;
        purgeDirector();
    } else if (!m_bInvalid) {
        drawScene();
        KTAutoreleasePoolStack::sharedPoolStack()->pop();
    }
}

void KTDisplayLinkDirector::stopAnimation() {
    m_bInvalid = true;
}

void KTDisplayLinkDirector::startAnimation() {
    // Restarting the clock keeps the time spent stopped out of the first frame's delta.
    kt_gettimeofday(m_pLastUpdate);
    m_bInvalid = false;
    // Without an application object there is no frame source to restart; the caller drives mainLoop.
    if (KTApplication::hasSharedApplication())
        KTApplication::sharedApplication()->setAnimationInterval(m_dAnimationInterval);
}

void KTDisplayLinkDirector::setAnimationInterval(double interval) {
    m_dAnimationInterval = interval;
    // Only a running director is restarted, so pausing a stopped one does not start it.
    if (!m_bInvalid) {
        stopAnimation();
        startAnimation();
    }
}

}  // namespace kite
