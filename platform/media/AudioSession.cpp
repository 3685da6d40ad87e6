/*
 * Opens OpenAL devices and contexts, records the game's audio frame by frame into a 16-bit stereo
 * WAV file through a loopback device, and keeps a simulated audio session. While a mix file is
 * open, openDefaultAudioDevice opens a loopback device, createAudioContext gives it float stereo
 * at the mix rate, and AudioPlayer streaming moves onto the thread that calls renderFrame. Mix
 * state lives in one mutex-guarded struct. The session keeps category, activity and interruption
 * under its own mutex and passes interruptions on to its delegate and then to every player.
 */
#include "platform/media/AudioSession.h"

#include <AL/alext.h>
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/base/Lasting.h"
#include "platform/base/Log.h"
#include "platform/media/AudioPlayer.h"

namespace plat {

namespace {

// Does nothing, so ALSA's error lines are dropped.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// Before the first call into OpenAL, which probes the cards through ALSA: a machine without a sound card
// would otherwise print a page of complaints at every start. A user who set the log level to anything but 0
// sees everything, ALSA's lines too.
void quietSoundLibraries() {
    static std::once_flag once;
    // Runs once per process, however many callers reach it.
    std::call_once(once, [] {
        if (const char* level = std::getenv("ALSOFT_LOGLEVEL"); level && std::string_view(level) != "0")
            return;
        // The library OpenAL loads for its ALSA backend, reached the same way so that the program gains no
        // link to it; kept loaded, since the handler lives in it.
        void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!alsa) return;
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        // A library without the setter leaves ALSA's handler as it was.
        if (auto set = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler")))
            set(ignoreAlsaError);
    });
}

namespace {

// frame counts video frames rendered, written counts sample frames accounted to the file, and
// failed stops all later writes.
struct FrameMixState {
    std::mutex mutex;
    std::string path;
    SNDFILE* file = nullptr;
    int rate = 0;
    int fps = 0;
    int64_t frame = 0;
    int64_t written = 0;
    bool failed = false;
    ALCdevice* device = nullptr;
    LPALCRENDERSAMPLESSOFT render = nullptr;
    // OpenAL renders floats, which are rounded here: its own 16-bit output would add dither noise, and
    // silence would not be silence.
    std::vector<float> rendered;
    // Samples gather here and reach the file about once a second.
    std::vector<int16_t> block;
    // Stereo frames currently waiting in block.
    size_t blockFrames = 0;
    // The most sample frames one video frame can produce: rate / fps rounded up.
    size_t frameMax = 0;
};

FrameMixState& frameMix() {
    static Lasting<FrameMixState> state;
    return *state;
}

// The block is emptied even when nothing is written, so after a failure samples are dropped rather
// than piling up; only the first failure is logged.
void flushLocked(FrameMixState& m) {
    if (m.blockFrames == 0) return;
    const auto frames = static_cast<sf_count_t>(m.blockFrames);
    m.blockFrames = 0;
    if (m.failed || sf_writef_short(m.file, m.block.data(), frames) == frames) return;
    m.failed = true;
    logWarning("the mix file %s could not be written (%s); the game plays on silent", m.path.c_str(),
               sf_strerror(m.file));
}

template <class F>
F alcProc(const char* name) {
    return reinterpret_cast<F>(alcGetProcAddress(nullptr, name));
}

// Null when a loopback device is already open, the extension or one of its functions is missing,
// or float stereo at the mix rate cannot be rendered.
ALCdevice* openLoopbackLocked(FrameMixState& m) {
    if (m.device || !alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return nullptr;
    auto open = alcProc<LPALCLOOPBACKOPENDEVICESOFT>("alcLoopbackOpenDeviceSOFT");
    auto supported = alcProc<LPALCISRENDERFORMATSUPPORTEDSOFT>("alcIsRenderFormatSupportedSOFT");
    auto render = alcProc<LPALCRENDERSAMPLESSOFT>("alcRenderSamplesSOFT");
    if (!open || !supported || !render) return nullptr;
    ALCdevice* device = open(nullptr);
    if (!device) return nullptr;
    if (!supported(device, m.rate, ALC_STEREO_SOFT, ALC_FLOAT_SOFT)) {
        alcCloseDevice(device);
        return nullptr;
    }
    m.device = device;
    m.render = render;
    return device;
}

}  // namespace

ALCdevice* openDefaultAudioDevice() {
    quietSoundLibraries();
    ALCdevice* device = nullptr;
    {
        FrameMixState& m = frameMix();
        std::lock_guard lock(m.mutex);
        // While a mix file is open, the device opened is the loopback one instead of a real card.
        device = m.file ? openLoopbackLocked(m) : alcOpenDevice(nullptr);
    }
    static std::atomic<bool> told{false};
    // The missing device is reported only once per process.
    if (!device && !told.exchange(true)) logWarning("no sound device; playing silent");
    return device;
}

ALCcontext* createAudioContext(ALCdevice* device) {
    FrameMixState& m = frameMix();
    std::unique_lock lock(m.mutex);
    // Devices other than the loopback one get OpenAL's default attributes.
    if (!device || device != m.device) {
        lock.unlock();
        return alcCreateContext(device, nullptr);
    }
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                 ALC_STEREO_SOFT,
                                 ALC_FORMAT_TYPE_SOFT,
                                 ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY,
                                 m.rate,
                                 0};
    return alcCreateContext(device, attributes);
}

void closeAudioDevice(ALCdevice* device) {
    if (!device) return;
    {
        FrameMixState& m = frameMix();
        std::lock_guard lock(m.mutex);
        if (device == m.device) m.device = nullptr;
    }
    alcCloseDevice(device);
}

bool AudioFrameMix::begin(const std::string& path, int rate, int framesPerSecond, int64_t firstFrame,
                          std::string* why) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (rate < 8000 || rate > 192000 || framesPerSecond < 1 || firstFrame < 0) return fail("bad format");
    FrameMixState& m = frameMix();
    std::lock_guard lock(m.mutex);
    if (m.file) return fail("a mix is already being made");
    // Where the mix of the frames before this run's first ends.
    const int64_t expected = firstFrame * rate / framesPerSecond;
    SNDFILE* file = nullptr;
    sf_count_t have = 0;
    // Resuming: an existing file is reused only if it has the same format and is no longer than
    // where this run begins; otherwise it is written afresh.
    if (firstFrame > 0) {
        SF_INFO info{};
        file = sf_open(path.c_str(), SFM_RDWR, &info);
        if (file && (info.samplerate != rate || info.channels != 2 ||
                     info.format != (SF_FORMAT_WAV | SF_FORMAT_PCM_16) || info.frames > expected ||
                     sf_seek(file, 0, SEEK_END | SFM_WRITE) < 0)) {
            sf_close(file);
            file = nullptr;
        }
        if (file) have = info.frames;
    }
    if (!file) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file) return fail(sf_strerror(nullptr));
    }
    // The header follows every block written, not only the close: a run that is killed or cut short
    // leaves a file that reads to its last block.
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    m.path = path;
    m.file = file;
    m.rate = rate;
    m.fps = framesPerSecond;
    m.frame = firstFrame;
    m.written = 0;
    m.failed = false;
    // At 44100 Hz and 64 fps: (44100 + 63) / 64 = 690.
    m.frameMax = static_cast<size_t>((rate + framesPerSecond - 1) / framesPerSecond);
    // Room for one second plus one whole frame, as stereo samples, so renderFrame can always
    // append a frame before flushing.
    m.block.assign((static_cast<size_t>(rate) + m.frameMax) * 2, 0);
    m.rendered.assign(m.frameMax * 2, 0.0f);
    m.blockFrames = 0;
    // The frames the file misses (a run before that stopped short, or a file begun afresh) are silence.
    for (int64_t gap = expected - have; gap > 0;) {
        const int64_t n = std::min<int64_t>(gap, static_cast<int64_t>(m.block.size() / 2));
        std::fill_n(m.block.begin(), n * 2, int16_t{0});
        m.blockFrames = static_cast<size_t>(n);
        flushLocked(m);
        gap -= n;
    }
    m.written = expected;
    // From here the players stream on the thread that calls renderFrame.
    AudioPlayer::setStreamedByCaller(true);
    return true;
}

bool AudioFrameMix::isOpen() {
    FrameMixState& m = frameMix();
    std::lock_guard lock(m.mutex);
    return m.file != nullptr;
}

void AudioFrameMix::renderFrame() {
    // The players queue what the coming samples need first, on this thread, so that the music too falls
    // on the same samples in every run.
    AudioPlayer::streamAll();
    FrameMixState& m = frameMix();
    std::lock_guard lock(m.mutex);
    if (!m.file) return;
    // Differences of cumulative positions, so the counts never drift: at 44100 Hz and 64 fps most
    // frames get 689 and some 690, and every 64 frames add up to exactly 44100.
    const int64_t count = (m.frame + 1) * m.rate / m.fps - m.frame * m.rate / m.fps;
    ++m.frame;
    int16_t* at = m.block.data() + m.blockFrames * 2;
    if (m.device) {
        m.render(m.device, m.rendered.data(), static_cast<ALCsizei>(count));
        // Floats are scaled by 32768, clamped to the 16-bit range and rounded to nearest.
        for (int64_t i = 0; i < count * 2; ++i)
            at[i] =
                static_cast<int16_t>(std::lrint(std::clamp(m.rendered[i] * 32768.0f, -32768.0f, 32767.0f)));
    } else {
        // Without a loopback device the mix keeps its length with silence.
        std::fill_n(at, count * 2, int16_t{0});
    }
    m.blockFrames += static_cast<size_t>(count);
    m.written += count;
    // Flushes when one more frame of frameMax might not fit.
    if ((m.blockFrames + m.frameMax) * 2 > m.block.size()) flushLocked(m);
}

// True when no mix is open; false when a write or the close failed.
bool AudioFrameMix::end() {
    FrameMixState& m = frameMix();
    std::lock_guard lock(m.mutex);
    if (!m.file) return true;
    flushLocked(m);
    bool whole = !m.failed;
    if (sf_close(m.file) != 0 && whole) {
        logWarning("the mix file %s could not be completed", m.path.c_str());
        whole = false;
    }
    m.file = nullptr;
    m.block = {};
    m.rendered = {};
    m.blockFrames = 0;
    // Players go back to streaming on their own threads.
    AudioPlayer::setStreamedByCaller(false);
    return whole;
}

int64_t AudioFrameMix::samplesWritten() {
    FrameMixState& m = frameMix();
    std::lock_guard lock(m.mutex);
    return m.written;
}

AudioSession& AudioSession::sharedInstance() {
    static Lasting<AudioSession> session;
    return *session;
}

void AudioSession::setDelegate(std::weak_ptr<AudioSessionDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<AudioSessionDelegate> AudioSession::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

bool AudioSession::setCategory(const std::string& category) {
    // Only these four categories are accepted; any other name leaves the category unchanged.
    for (const char* known : {AVAudioSessionCategoryAmbient, AVAudioSessionCategorySoloAmbient,
                              AVAudioSessionCategoryPlayback, AVAudioSessionCategoryPlayAndRecord}) {
        if (category == known) {
            std::lock_guard lock(mutex_);
            category_ = category;
            return true;
        }
    }
    return false;
}

std::string AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

bool AudioSession::setActive(bool active) {
    std::lock_guard lock(mutex_);
    if (active) {
        // Every activation is counted; while failures are pending, one is used up and activity
        // stays as it was. Deactivation always succeeds.
        ++activationAttempts_;
        if (failActivations_ > 0) {
            --failActivations_;
            return false;
        }
    }
    active_ = active;
    return true;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool AudioSession::otherAudioIsPlaying() const {
    std::lock_guard lock(mutex_);
    return otherAudio_;
}

std::string AudioSession::audioRoute() const {
    quietSoundLibraries();
    // The default device's name, or empty when OpenAL reports none.
    const ALCchar* name = alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER);
    return name ? std::string(name) : std::string();
}

void AudioSession::beginInterruption() {
    {
        std::lock_guard lock(mutex_);
        // Repeated begins are ignored; the delegate and then the players are told outside the
        // lock.
        if (interrupted_) return;
        interrupted_ = true;
        active_ = false;
    }
    if (auto d = delegate()) d->beginInterruption();
    AudioPlayer::beginInterruptionOfAll();
}

void AudioSession::endInterruption() {
    {
        std::lock_guard lock(mutex_);
        // Only an interrupted session ends an interruption, so unmatched ends are ignored.
        if (!interrupted_) return;
        interrupted_ = false;
    }
    if (auto d = delegate()) d->endInterruption();
    AudioPlayer::endInterruptionOfAll();
}

bool AudioSession::isInterrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

void AudioSession::setOtherAudioIsPlaying(bool playing) {
    std::lock_guard lock(mutex_);
    otherAudio_ = playing;
}

void AudioSession::failNextActivations(int count) {
    std::lock_guard lock(mutex_);
    failActivations_ = count;
}

int AudioSession::activationAttempts() const {
    std::lock_guard lock(mutex_);
    return activationAttempts_;
}

// Back to the starting state: no delegate, solo ambient, inactive, uninterrupted, no pending
// failures or counted attempts.
void AudioSession::reset() {
    std::lock_guard lock(mutex_);
    delegate_.reset();
    category_ = AVAudioSessionCategorySoloAmbient;
    active_ = interrupted_ = otherAudio_ = false;
    failActivations_ = activationAttempts_ = 0;
}

}  // namespace plat
