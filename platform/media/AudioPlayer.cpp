/*
 * Plays one sound file per player on a worker thread that wakes every tick or when notified, and
 * runs tick under the player's mutex. Each tick either streams decoded 16-bit chunks through a
 * small ring of OpenAL buffers on the current context, or advances the position on the monotonic
 * clock when streaming is impossible. Callers only set flags (playing, flush, quit, volume, loops)
 * under the mutex and notify the worker. A registry of weak pointers lets the static calls reach
 * all live players, for interruptions and for streaming driven by the mix renderer's thread.
 */
#include "platform/media/AudioPlayer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "platform/base/Clock.h"
#include "platform/base/Lasting.h"
#include "platform/media/AudioFile.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/StartThread.h"
#include "platform/runloop/Thread.h"

namespace plat {

namespace {

// Frames decoded per buffer; at 44100 Hz one buffer holds about 93 ms of sound.
constexpr int64_t kChunkFrames = 4096;
constexpr auto kTick = std::chrono::milliseconds(10);
// Set while a frame mix is being made: workers then skip their ticks and streamAll runs them
// instead.
std::atomic<bool> gStreamedByCaller{false};

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

// Weak pointers, so being registered never keeps a player alive; expired entries are pruned on
// each lookup.
std::vector<std::weak_ptr<AudioPlayer>>& registry() {
    static Lasting<std::vector<std::weak_ptr<AudioPlayer>>> players;
    return *players;
}

// Locks the survivors while holding the registry mutex, then returns owning pointers so the caller
// can work on them without that mutex.
std::vector<std::shared_ptr<AudioPlayer>> livePlayers() {
    std::lock_guard lock(registryMutex());
    std::vector<std::shared_ptr<AudioPlayer>> result;
    auto& all = registry();
    std::erase_if(all, [](const auto& w) { return w.expired(); });
    for (auto& w : all)
        if (auto p = w.lock()) result.push_back(std::move(p));
    return result;
}

}  // namespace

std::shared_ptr<AudioPlayer> AudioPlayer::createWithContentsOfFile(const std::string& path) {
    auto file = ExtAudioFile::open(path);
    if (!file) return nullptr;
    const auto& f = file->fileDataFormat();
    // Only mono or stereo files at a plausible sample rate are accepted.
    if (f.channelsPerFrame < 1 || f.channelsPerFrame > 2 || f.sampleRate < 1 || f.sampleRate > 1e6)
        return nullptr;
    AudioStreamBasicDescription client;
    client.sampleRate = f.sampleRate;
    client.formatID = kAudioFormatLinearPCM;
    client.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    client.bitsPerChannel = 16;
    client.channelsPerFrame = f.channelsPerFrame;
    client.framesPerPacket = 1;
    // Packed signed 16-bit samples, so a stereo frame is 4 bytes and a mono frame 2.
    client.bytesPerFrame = client.bytesPerPacket = 2 * f.channelsPerFrame;
    if (!file->setClientFormat(client)) return nullptr;

    std::shared_ptr<AudioPlayer> player(new AudioPlayer);
    player->path_ = path;
    player->rate_ = static_cast<int>(f.sampleRate);
    player->channels_ = static_cast<int>(f.channelsPerFrame);
    player->totalFrames_ = std::max<int64_t>(0, file->fileLengthFrames());
    player->file_ = std::move(file);
    // A refused thread still yields a player; play tries to start the worker again.
    player->start();
    std::lock_guard lock(registryMutex());
    registry().push_back(player);
    return player;
}

bool AudioPlayer::start() {
    if (worker_.joinable()) return true;
    return startThread(worker_, "the music player", "it stays silent", [this] {
        Thread::holdQuitsBack();
        workerMain();
    });
}

// Quit is set under the mutex so the worker cannot miss it between its check and its wait; the
// worker releases its OpenAL names before the join returns.
AudioPlayer::~AudioPlayer() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool AudioPlayer::prepareToPlay() {
    return true;
}

bool AudioPlayer::play() {
    // Only the caller's thread starts or joins the worker.
    if (!start()) return false;
    {
        std::lock_guard lock(mutex_);
        // Only a change from not playing to playing flushes the stream and restarts the timing
        // base; calling play while playing changes neither.
        if (!playing_) {
            flush_ = true;
            lastTickMicros_ = Clock::shared().monotonicMicros();
        }
        playing_ = true;
        interrupted_ = false;
    }
    wake_.notify_all();
    return true;
}

void AudioPlayer::pause() {
    {
        std::lock_guard lock(mutex_);
        playing_ = false;
    }
    wake_.notify_all();
}

void AudioPlayer::stop() {
    pause();
}

bool AudioPlayer::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

double AudioPlayer::currentTime() const {
    std::lock_guard lock(mutex_);
    return static_cast<double>(positionFrames_) / rate_;
}

void AudioPlayer::setCurrentTime(double seconds) {
    {
        std::lock_guard lock(mutex_);
        // Clamped to [0, duration] before scaling: at 44100 Hz, 2.5 s gives 110250 frames. The
        // flush makes the worker drop queued buffers and decode from the new position.
        double frames = std::clamp(seconds, 0.0, static_cast<double>(totalFrames_) / rate_) * rate_;
        positionFrames_ = std::min(totalFrames_, static_cast<int64_t>(frames));
        flush_ = true;
    }
    wake_.notify_all();
}

double AudioPlayer::duration() const {
    return static_cast<double>(totalFrames_) / rate_;
}

int64_t AudioPlayer::numberOfLoops() const {
    std::lock_guard lock(mutex_);
    return numberOfLoops_;
}

// Setting the count restarts the tally of repeats already made.
void AudioPlayer::setNumberOfLoops(int64_t loops) {
    std::lock_guard lock(mutex_);
    numberOfLoops_ = loops;
    loopsDone_ = 0;
}

float AudioPlayer::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

void AudioPlayer::setVolume(float volume) {
    std::lock_guard lock(mutex_);
    volume_ = volume;
}

void AudioPlayer::setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// The delegate is taken under the lock but called without it, so the delegate may call back into
// the player.
void AudioPlayer::deliver(void (AudioPlayerDelegate::*call)(AudioPlayer&)) {
    std::shared_ptr<AudioPlayerDelegate> d;
    {
        std::lock_guard lock(mutex_);
        d = delegate_.lock();
    }
    if (d) ((*d).*call)(*this);
}

void AudioPlayer::beginInterruptionOfAll() {
    for (auto& p : livePlayers()) {
        {
            std::lock_guard lock(p->mutex_);
            // Only playing players are paused; interrupted_ marks them so endInterruptionOfAll
            // notifies just those. Ending an interruption does not resume playback.
            if (!p->playing_) continue;
            p->playing_ = false;
            p->interrupted_ = true;
        }
        p->wake_.notify_all();
        p->deliver(&AudioPlayerDelegate::audioPlayerBeginInterruption);
    }
}

void AudioPlayer::endInterruptionOfAll() {
    for (auto& p : livePlayers()) {
        {
            std::lock_guard lock(p->mutex_);
            if (!p->interrupted_) continue;
            p->interrupted_ = false;
        }
        p->deliver(&AudioPlayerDelegate::audioPlayerEndInterruption);
    }
}

// Says whether another pass follows and counts it. With numberOfLoops_ 2, the first two ends
// return true (loopsDone_ becomes 1, then 2) and the third returns false: three passes. An empty
// file never loops.
bool AudioPlayer::loopAgainLocked() {
    if (totalFrames_ <= 0) return false;
    if (numberOfLoops_ < 0) return true;
    if (loopsDone_ >= numberOfLoops_) return false;
    ++loopsDone_;
    return true;
}

// Rewinds and resets the repeat tally, then posts the finish callback to the main run loop through
// a weak pointer, so a player destroyed meanwhile gets no call.
void AudioPlayer::finishLocked() {
    playing_ = false;
    positionFrames_ = 0;
    loopsDone_ = 0;
    dropStream();
    std::weak_ptr<AudioPlayer> weak = weak_from_this();
    RunLoop::main().post([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<AudioPlayerDelegate> d;
        {
            std::lock_guard lock(self->mutex_);
            d = self->delegate_.lock();
        }
        if (d) d->audioPlayerDidFinishPlaying(*self, true);
    });
}

void AudioPlayer::dropStream() {
    // OpenAL names belong to their context, so the source is touched only while that context is
    // current; the buffers return to the free queue either way and decoding restarts at the
    // current position.
    if (source_ != 0 && alContext_ != nullptr && alcGetCurrentContext() == alContext_) {
        alSourceStop(source_);
        alSourcei(source_, AL_BUFFER, 0);
        alGetError();
    }
    for (; !queued_.empty(); queued_.pop_front()) freeBuffers_.push_back(queued_.front().buffer);
    decodeFrames_ = positionFrames_;
    decodeDone_ = false;
}

void AudioPlayer::stepTiming(int64_t nowMicros) {
    // The first tick after a stop or flush, or a clock that went backwards, only sets the base.
    if (lastTickMicros_ < 0 || nowMicros < lastTickMicros_) {
        lastTickMicros_ = nowMicros;
        return;
    }
    // At 44100 Hz, 7000 us gives 308 frames; the base moves by 308 * 1000000 / 44100 = 6984 us,
    // leaving 16 us for the next tick.
    int64_t frames = (nowMicros - lastTickMicros_) * rate_ / 1000000;
    if (frames <= 0) return;
    // Only whole frames are consumed; the rest of the interval counts towards the next tick.
    lastTickMicros_ += frames * 1000000 / rate_;
    positionFrames_ += frames;
    // An endless loop wraps with a modulo, so a long gap costs no loop over many passes.
    if (positionFrames_ >= totalFrames_ && numberOfLoops_ < 0 && totalFrames_ > 0)
        positionFrames_ %= totalFrames_;
    while (positionFrames_ >= totalFrames_) {
        if (!loopAgainLocked()) {
            finishLocked();
            return;
        }
        positionFrames_ -= totalFrames_;
    }
}

// Returns false when OpenAL refuses a name or a buffer, and tick then keeps time on the clock
// instead.
bool AudioPlayer::stepStreaming(std::unique_lock<std::mutex>& lock, ALCcontext* current) {
    if (current != alContext_) {
        // A context we have not streamed into yet: the names of an earlier one went away with it.
        alGetError();
        ALuint source = 0;
        alGenSources(1, &source);
        if (alGetError() != AL_NO_ERROR) return false;
        alGenBuffers(static_cast<ALsizei>(kBufferCount), buffers_);
        if (alGetError() != AL_NO_ERROR) {
            alDeleteSources(1, &source);
            alGetError();
            return false;
        }
        source_ = source;
        alContext_ = current;
        freeBuffers_.clear();
        for (ALuint buffer : buffers_) freeBuffers_.push_back(buffer);
        queued_.clear();
        decodeFrames_ = positionFrames_;
        decodeDone_ = false;
        appliedVolume_ = -1.0f;
    }
    // Buffers the source has finished are unqueued and returned to the free queue in the order
    // they were queued.
    ALint processed = 0;
    alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0 && !queued_.empty()) {
        ALuint b = 0;
        alSourceUnqueueBuffers(source_, 1, &b);
        freeBuffers_.push_back(queued_.front().buffer);
        queued_.pop_front();
    }

    // One scratch chunk per thread, reused by every player ticking on it: 4096 frames times the
    // channel count samples.
    static thread_local std::vector<int16_t> chunk;
    chunk.resize(static_cast<size_t>(kChunkFrames * channels_));
    while (!freeBuffers_.empty() && !decodeDone_) {
        // At the file's end, either rewind for another pass or mark decoding done so the queue
        // drains.
        if (decodeFrames_ >= totalFrames_) {
            if (!loopAgainLocked()) {
                decodeDone_ = true;
                break;
            }
            decodeFrames_ = 0;
        }
        int64_t want = std::min(kChunkFrames, totalFrames_ - decodeFrames_);
        // The file is read without the lock, so a caller changing volume, position or state never waits
        // for a decode; what changed meanwhile is handled on the next tick.
        const int64_t start = decodeFrames_;
        lock.unlock();
        int64_t got = file_->seek(start) ? file_->read(chunk.data(), want) : -1;
        lock.lock();
        // Returning true leaves the rest to the next tick, where a flush or pause is handled.
        if (quit_ || flush_ || !playing_) return true;
        if (decodeFrames_ != start || freeBuffers_.empty()) continue;  // the stream was dropped meanwhile
        if (got <= 0) {
            // The file holds less than it announced: it ends here.
            totalFrames_ = decodeFrames_;
            continue;
        }
        ALuint buffer = freeBuffers_.front();
        alGetError();
        // Size in bytes: 4096 stereo frames are 4096 * 2 * 2 = 16384.
        alBufferData(buffer, channels_ == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, chunk.data(),
                     static_cast<ALsizei>(got * 2 * channels_), rate_);
        alSourceQueueBuffers(source_, 1, &buffer);
        // On failure the buffer stays in the free queue.
        if (alGetError() != AL_NO_ERROR) return false;
        freeBuffers_.pop_front();
        queued_.push_back({buffer, decodeFrames_, got});
        decodeFrames_ += got;
    }
    if (volume_ != appliedVolume_) {
        alSourcef(source_, AL_GAIN, volume_);
        appliedVolume_ = volume_;
    }
    if (!queued_.empty()) {
        ALint offset = 0;
        alGetSourcei(source_, AL_SAMPLE_OFFSET, &offset);
        // The position is the start of the oldest queued buffer plus the source's offset within
        // it, capped at that buffer's length.
        positionFrames_ = queued_.front().start + std::min<int64_t>(offset, queued_.front().frames);
        ALint state = AL_INITIAL;
        alGetSourcei(source_, AL_SOURCE_STATE, &state);
        // Restarts a source that has not started yet or ran dry before the next buffer came.
        if (state != AL_PLAYING) alSourcePlay(source_);
    } else if (decodeDone_) {
        finishLocked();
    }
    alGetError();
    return true;
}

void AudioPlayer::setStreamedByCaller(bool byCaller) {
    gStreamedByCaller.store(byCaller);
    // Wakes the workers so they see the new mode without waiting a whole tick.
    for (auto& p : livePlayers()) p->wake_.notify_all();
}

// Runs each live player's tick on the calling thread, under that player's lock.
void AudioPlayer::streamAll() {
    if (!gStreamedByCaller.load()) return;
    for (auto& p : livePlayers()) {
        std::unique_lock lock(p->mutex_);
        if (!p->quit_) p->tick(lock);
    }
}

void AudioPlayer::tick(std::unique_lock<std::mutex>& lock) {
    // Paused: drop the queued stream if any remains or a flush is pending, and forget the timing
    // base so the paused time is never counted.
    if (!playing_) {
        if (!queued_.empty() || flush_) dropStream();
        flush_ = false;
        lastTickMicros_ = -1;
        return;
    }
    if (flush_) {
        dropStream();
        flush_ = false;
    }
    ALCcontext* current = alcGetCurrentContext();
    // Successful streaming clears the timing base, so a later fall back to the clock starts fresh
    // instead of counting the streamed stretch.
    if (current && stepStreaming(lock, current)) {
        lastTickMicros_ = -1;
    } else {
        stepTiming(Clock::shared().monotonicMicros());
    }
}

void AudioPlayer::workerMain() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        // Waits at most one tick; the lock is held except while waiting and while a chunk is
        // decoded.
        wake_.wait_for(lock, kTick);
        if (quit_) break;
        if (!gStreamedByCaller.load()) tick(lock);
    }
    // The worker's names are deleted only when their context is still current.
    if (source_ != 0 && alContext_ != nullptr && alcGetCurrentContext() == alContext_) {
        alSourceStop(source_);
        alSourcei(source_, AL_BUFFER, 0);
        alDeleteSources(1, &source_);
        alDeleteBuffers(static_cast<ALsizei>(kBufferCount), buffers_);
        alGetError();
    }
}

}  // namespace plat
