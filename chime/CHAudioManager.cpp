/*
 * Keeps one process-wide audio manager, guarded by a recursive class lock, made lazily by
 * sharedManager or by an initialiser thread that initAsynchronously starts. end() joins that
 * thread and drops the manager. Each manager derives the audio session's category from its mode
 * and owns a sound engine and two long audio sources, with background music on channel 0. App
 * lifecycle notifications stop and later resume those channels. An interruption deactivates the
 * session and detaches the OpenAL context; resuming retries activation with a replaceable sleep
 * and then restores the engine's context.
 */
#include "chime/CHAudioManager.h"

#include <AL/alc.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "chime/CHAsynchInitialiser.h"
#include "platform/base/Lasting.h"
#include "platform/runloop/StartThread.h"
#include "platform/runloop/Thread.h"

namespace {

// Recursive because initAsynchronously calls configure while already holding it, and the
// notification posted by sharedManager runs with it held; a plain mutex would deadlock on the same
// thread.
std::recursive_mutex& classLock() {
    static std::recursive_mutex m;
    return m;
}

// Nothing of the audio may run during the process's exit.
plat::Lasting<std::shared_ptr<CHAudioManager>> gSharedManager;
// Moves from Uninitialised to Initialising in initAsynchronously, then to Initialised once
// sharedManager publishes a manager.
int gManagerState = kAMStateUninitialised;
int gConfiguredMode = kAMM_FxPlusMusicIfNoOtherAudio;
// Without a prior configure call, sharedManager creates the manager in the default mode rather
// than any leftover value.
bool gModeConfigured = false;

// The asynchronous initialiser; end() joins it, so no thread outlives the audio.
std::thread& initialiserThread() {
    static plat::Lasting<std::thread> thread;
    return *thread;
}

// The wait between session activation attempts in audioSessionResumed, replaceable through
// setSessionRetrySleep and always read under the class lock.
std::function<void(double)>& retrySleep() {
    static std::function<void(double)> sleep = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    return sleep;
}

// Ten retries half a second apart make at most eleven activation attempts and about five seconds
// of sleeping.
constexpr int kActivationRetries = 10;
constexpr double kActivationRetryDelay = 0.5;

}  // namespace

// Creation happens under the class lock, so concurrent first callers all get the same instance,
// and the notification goes out only once.
std::shared_ptr<CHAudioManager> CHAudioManager::sharedManager() {
    std::lock_guard lock(classLock());
    if (!*gSharedManager) {
        if (!gModeConfigured) gConfiguredMode = kAMM_FxPlusMusicIfNoOtherAudio;
        *gSharedManager = create(gConfiguredMode);
        gManagerState = kAMStateInitialised;
        plat::NotificationCenter::defaultCenter().post(kCHN_AudioManagerInitialised);
    }
    return *gSharedManager;
}

int CHAudioManager::sharedManagerState() {
    std::lock_guard lock(classLock());
    return gManagerState;
}

// Only affects the next manager created; a manager that already exists keeps its mode.
void CHAudioManager::configure(int mode) {
    std::lock_guard lock(classLock());
    gConfiguredMode = mode;
    gModeConfigured = true;
}

void CHAudioManager::initAsynchronously(int mode) {
    {
        std::lock_guard lock(classLock());
        // Any state other than Uninitialised means a start already happened, so repeated calls do
        // nothing.
        if (gManagerState != kAMStateUninitialised) return;
        gManagerState = kAMStateInitialising;
        configure(mode);
        // When the thread starts, the call returns at once; otherwise control falls through and
        // the initialiser runs on the caller after the lock is released.
        if (plat::startThread(initialiserThread(), "the audio initialiser",
                              "the audio is set up on the caller", [] {
                                  plat::Thread::holdQuitsBack();
                                  CHAsynchInitialiser().main();
                              }))
            return;
    }
    // Outside the class lock, as on the worker: the manager's notification reaches its observers unlocked.
    CHAsynchInitialiser().main();
}

void CHAudioManager::end() {
    // Outside the class lock: the initialiser takes it to publish the manager.
    std::thread initialiser;
    {
        std::lock_guard lock(classLock());
        initialiser = std::move(initialiserThread());
    }
    if (initialiser.joinable()) initialiser.join();
    // The manager is moved out under the lock but destroyed when old leaves scope, so its
    // destructor runs without the class lock held.
    std::shared_ptr<CHAudioManager> old;
    {
        std::lock_guard lock(classLock());
        old = std::move(*gSharedManager);
        gSharedManager->reset();
    }
}

// An empty function restores the default real sleep.
void CHAudioManager::setSessionRetrySleep(std::function<void(double)> sleep) {
    std::lock_guard lock(classLock());
    if (sleep)
        retrySleep() = std::move(sleep);
    else
        retrySleep() = [](double seconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        };
}

// The shared_ptr must own the object before init runs, because init relies on weak_from_this,
// which yields an empty pointer until then.
std::shared_ptr<CHAudioManager> CHAudioManager::create(int mode) {
    std::shared_ptr<CHAudioManager> manager(new CHAudioManager);
    manager->init(mode);
    return manager;
}

void CHAudioManager::init(int mode) {
    // The session gets a weak pointer, so it never keeps the manager alive.
    plat::AudioSession::sharedInstance().setDelegate(weak_from_this());
    _mode = mode;
    backgroundMusicCompletionSelector = nullptr;
    _isObservingAppEvents = false;
    _mute = _resigned = _interrupted = _audioSessionActive = false;
    enabled_ = true;
    // Runs before the engine and channels exist; it only sets the category and whether background
    // music will play.
    setMode(mode);
    soundEngine_ = CHSoundEngine::create();

    auto music = CHLongAudioSource::create();
    music->setBackgroundMusic(true);
    auto other = CHLongAudioSource::create();
    other->setBackgroundMusic(false);
    // Channel 0 is the music source, which backgroundMusic_ also points to; channel 1 is the other
    // source.
    audioSourceChannels = {music, other};
    backgroundMusic_ = music;
    music->setDelegate(weak_from_this());

    // Observers capture a weak pointer, so a notification arriving after destruction does nothing;
    // the tokens let the destructor remove them.
    std::weak_ptr<CHAudioManager> weak = weak_from_this();
    observers_.push_back(plat::NotificationCenter::defaultCenter().addObserver(
        kCHN_BadAlContext, [weak](const plat::Notification&) {
            if (auto self = weak.lock()) self->badAlContextHandler();
        }));
}

CHAudioManager::~CHAudioManager() {
    stopBackgroundMusic();
    // The channels' players stream into the engine's context: they go before it does.
    audioSourceChannels.clear();
    backgroundMusic_.reset();
    soundEngine_.reset();
    for (auto token : observers_) plat::NotificationCenter::defaultCenter().removeObserver(token);
    // The session is deactivated last, after everything that plays through it is gone.
    plat::AudioSession::sharedInstance().setActive(false);
}

void CHAudioManager::setMode(int mode) {
    _mode = mode;
    std::string category;
    switch (mode) {
        case kAMM_FxOnly:
            category = plat::AVAudioSessionCategoryAmbient;
            willPlayBackgroundMusic_ = false;
            break;
        case kAMM_FxPlusMusic:
            category = plat::AVAudioSessionCategorySoloAmbient;
            willPlayBackgroundMusic_ = true;
            break;
        case kAMM_MediaPlayback:
            category = plat::AVAudioSessionCategoryPlayback;
            willPlayBackgroundMusic_ = true;
            break;
        case kAMM_PlayAndRecord:
            category = plat::AVAudioSessionCategoryPlayAndRecord;
            willPlayBackgroundMusic_ = true;
            break;
        // Covers the modes not listed, including the default mode: if other audio is playing at
        // this moment, the category is Ambient and background music is off, otherwise SoloAmbient
        // with music on.
        default:
            if (isOtherAudioPlaying()) {
                category = plat::AVAudioSessionCategoryAmbient;
                willPlayBackgroundMusic_ = false;
            } else {
                category = plat::AVAudioSessionCategorySoloAmbient;
                willPlayBackgroundMusic_ = true;
            }
            break;
    }
    _audioSessionCategory = category;
    audioSessionSetCategory(category);
}

bool CHAudioManager::isOtherAudioPlaying() const {
    return plat::AudioSession::sharedInstance().otherAudioIsPlaying();
}

// An empty audio route is what counts as muted here.
bool CHAudioManager::isDeviceMuted() const {
    return plat::AudioSession::sharedInstance().audioRoute().empty();
}

bool CHAudioManager::audioSessionSetActive(bool active) {
    if (!plat::AudioSession::sharedInstance().setActive(active)) return false;
    // The recorded state changes only when the session accepted the change.
    _audioSessionActive = active;
    return true;
}

bool CHAudioManager::audioSessionSetCategory(const std::string& category) {
    return plat::AudioSession::sharedInstance().setCategory(category);
}

std::shared_ptr<CHLongAudioSource> CHAudioManager::audioSourceForChannel(int channel) const {
    // An out-of-range channel gives null, so audioSourceLoad then loads nothing and returns null.
    if (channel < 0 || static_cast<size_t>(channel) >= audioSourceChannels.size()) return nullptr;
    return audioSourceChannels[static_cast<size_t>(channel)];
}

std::shared_ptr<CHLongAudioSource> CHAudioManager::audioSourceLoad(const std::string& filePath, int channel) {
    auto source = audioSourceForChannel(channel);
    if (source) source->load(filePath);
    return source;
}

void CHAudioManager::preloadBackgroundMusic(const std::string& filePath) {
    backgroundMusic_->load(filePath);
}

void CHAudioManager::playBackgroundMusic(const std::string& filePath, bool loop) {
    backgroundMusic_->load(filePath);
    backgroundMusic_->setNumberOfLoops(loop ? -1 : 0);
    // The track is always loaded but starts only when the mode allows background music and sound
    // is not muted; resumeBackgroundMusic applies the same check.
    if (willPlayBackgroundMusic_ && !_mute) backgroundMusic_->play();
}

void CHAudioManager::stopBackgroundMusic() {
    backgroundMusic_->stop();
}
void CHAudioManager::pauseBackgroundMusic() {
    backgroundMusic_->pause();
}
void CHAudioManager::rewindBackgroundMusic() {
    backgroundMusic_->rewind();
}

void CHAudioManager::resumeBackgroundMusic() {
    if (!willPlayBackgroundMusic_ || _mute) return;
    if (backgroundMusic_->paused()) backgroundMusic_->resume();
}

bool CHAudioManager::isBackgroundMusicPlaying() const {
    return backgroundMusic_->isPlaying();
}

void CHAudioManager::setBackgroundMusicCompletionListener(std::shared_ptr<void> listener,
                                                          std::function<void()> selector) {
    backgroundMusicCompletionListener = listener;
    backgroundMusicCompletionSelector = std::move(selector);
}

void CHAudioManager::cdAudioSourceDidFinishPlaying(CHLongAudioSource&) {
    if (!backgroundMusicCompletionSelector) return;
    // The listener is held weakly: once it is gone, the selector no longer runs.
    if (backgroundMusicCompletionListener.lock()) backgroundMusicCompletionSelector();
}

void CHAudioManager::setMute(bool mute) {
    // Unchanged values return early, so the engine and channels are not told twice.
    if (mute == _mute) return;
    _mute = mute;
    soundEngine_->setMute(mute);
    for (auto& channel : audioSourceChannels) channel->setMute(mute);
}

void CHAudioManager::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    soundEngine_->setEnabled(enabled);
    for (auto& channel : audioSourceChannels) channel->setEnabled(enabled);
}

void CHAudioManager::setResignBehavior(int resignBehavior, bool autoHandle) {
    // The behaviour is stored even when autoHandle is false; the three observers are added at most
    // once per manager.
    _resignBehavior = resignBehavior;
    if (!autoHandle || _isObservingAppEvents) return;
    std::weak_ptr<CHAudioManager> weak = weak_from_this();
    auto& center = plat::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver("UIApplicationWillResignActiveNotification", [weak](const auto&) {
        if (auto self = weak.lock()) self->applicationWillResignActive();
    }));
    observers_.push_back(center.addObserver("UIApplicationDidBecomeActiveNotification", [weak](const auto&) {
        if (auto self = weak.lock()) self->applicationDidBecomeActive();
    }));
    observers_.push_back(center.addObserver("UIApplicationWillTerminateNotification", [weak](const auto&) {
        if (auto self = weak.lock()) self->applicationWillTerminate();
    }));
    _isObservingAppEvents = true;
}

void CHAudioManager::applicationWillResignActive() {
    _resigned = true;
    // Switching to Ambient happens for every resign behaviour; only Stop and StopPlay also touch
    // the channels.
    audioSessionSetCategory(plat::AVAudioSessionCategoryAmbient);
    if (_resignBehavior == kAMRBStop) {
        for (auto& channel : audioSourceChannels) channel->stop();
    } else if (_resignBehavior == kAMRBStopPlay) {
        // Under StopPlay, each playing channel remembers it was playing and its position before
        // all channels are stopped, so applicationDidBecomeActive knows which to resume.
        for (auto& channel : audioSourceChannels) {
            if (channel->isPlaying()) {
                channel->setSystemPaused(true);
                auto player = channel->audioSourcePlayer();
                channel->setSystemPauseLocation(player ? player->currentTime() : 0.0);
            } else {
                channel->setSystemPaused(false);
            }
        }
        for (auto& channel : audioSourceChannels) channel->stop();
    }
}

void CHAudioManager::applicationDidBecomeActive() {
    if (!_resigned) return;
    _resigned = false;
    // Reapplying the mode restores the category that resigning replaced with Ambient.
    setMode(_mode);
    if (_resignBehavior == kAMRBStopPlay && willPlayBackgroundMusic_) {
        for (auto& channel : audioSourceChannels) {
            if (!channel->systemPaused()) continue;
            channel->resume();
            channel->setSystemPaused(false);
        }
    }
}

void CHAudioManager::applicationWillTerminate() {
    stopBackgroundMusic();
}

void CHAudioManager::beginInterruption() {
    audioSessionInterrupted();
}
void CHAudioManager::endInterruption() {
    audioSessionResumed();
}

void CHAudioManager::audioSessionInterrupted() {
    // Repeated interruptions are ignored until a resume clears the flag.
    if (_interrupted) return;
    _interrupted = true;
    audioSessionSetActive(false);
    if (alcGetCurrentContext() != nullptr) {
        alcMakeContextCurrent(nullptr);
        // Reading the OpenAL error clears any error left by detaching the context.
        alGetError();
    }
}

void CHAudioManager::audioSessionResumed() {
    if (!_interrupted) return;
    _interrupted = false;
    bool active = audioSessionSetActive(true);
    // Each pass reads the current sleep under the lock but sleeps outside it, so
    // setSessionRetrySleep is never blocked by a retry in progress.
    for (int tries = 0; !active && tries < kActivationRetries; ++tries) {
        std::function<void(double)> sleep;
        {
            std::lock_guard lock(classLock());
            sleep = retrySleep();
        }
        sleep(kActivationRetryDelay);
        active = audioSessionSetActive(true);
    }
    // The effects come back even when the session would not: the context is ours to restore.
    if (alcGetCurrentContext() == nullptr && soundEngine_->openALContext() != nullptr) {
        alcMakeContextCurrent(soundEngine_->openALContext());
        alGetError();
    }
}

void CHAudioManager::badAlContextHandler() {
    // A bad-context notification while interrupted with no current context goes through the normal
    // resume path: session activation, then context restore.
    if (_interrupted && alcGetCurrentContext() == nullptr) audioSessionResumed();
}
