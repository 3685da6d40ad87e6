/*
 * Tests the sound engine and its buffer manager against OpenAL's null backend, so sources change
 * state and report it without any audio device. The SoundEngine fixture creates an engine and
 * loads one second of silence into buffer id 0 before each test. Tests then check the engine's
 * answers and also read source state straight from OpenAL, which works because the engine's
 * context is the current one. The BufferManager fixture writes six short mono WAV files and checks
 * how paths map to buffer ids as they are loaded, released and loaded again.
 */
#include <gtest/gtest.h>

#include <set>

#include "chime/CHAsynchBufferLoader.h"
#include "chime/CHBufferManager.h"
#include "chime/CHSoundEngine.h"
#include "chime/CHSoundSource.h"
#include "tests/chime/ChimeTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// One second of 16-bit stereo at 44 100 Hz.
std::vector<uint8_t> oneSecondStereo16() {
    // 44 100 frames × 2 channels × 2 bytes gives 176 400 zero bytes; loaded at 44 100 Hz this
    // lasts exactly 1.0 s, the duration later tests expect for buffer 0.
    return std::vector<uint8_t>(44100 * 4, 0);
}

class SoundEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = CHSoundEngine::create();
        // A fatal failure in SetUp skips the test body, so no test runs against an engine whose
        // backend did not start.
        ASSERT_TRUE(engine->functioning()) << "the null OpenAL backend is expected (ALSOFT_DRIVERS=null)";
        data = oneSecondStereo16();
        ASSERT_TRUE(engine->loadBufferFromData(0, data.data(), AL_FORMAT_STEREO16, 44100 * 4, 44100));
    }
    // Reads the state through OpenAL rather than the engine, so the tests see what the library
    // actually did; the 0 default stays if the query fails.
    ALint stateOf(ALuint source) {
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        return state;
    }
    std::shared_ptr<CHSoundEngine> engine;
    std::vector<uint8_t> data;
};

TEST_F(SoundEngine, StartsWithOneGroupOfAllSourcesAndKnownBuffers) {
    // All sources start in a single group, and the buffer table starts with 64 ids, so 64 is the
    // first id out of range, as the last line checks.
    EXPECT_EQ(engine->sourceTotal(), CH_SOURCE_LIMIT);
    EXPECT_EQ(engine->sourceGroupTotal(), 1u);
    EXPECT_EQ(engine->bufferTotal(), 64);
    EXPECT_TRUE(engine->enabled());
    EXPECT_FALSE(engine->mute());
    EXPECT_TRUE(engine->getGainWorks());
    EXPECT_EQ(engine->openALContext(), alcGetCurrentContext());
    EXPECT_FLOAT_EQ(engine->bufferDurationInSeconds(0), 1.0f);
    EXPECT_EQ(engine->bufferSizeInBytes(0), 44100 * 4);
    EXPECT_EQ(engine->bufferFrequencyInHertz(0), 44100);
    EXPECT_EQ(engine->bufferDurationInSeconds(1), -1.0f);
    EXPECT_EQ(engine->bufferSizeInBytes(-1), -1);
    EXPECT_EQ(engine->bufferFrequencyInHertz(64), -1);
}

TEST_F(SoundEngine, BufferTableGrowsBySixteensPastTheHighestId) {
    // Loading id 64, one past the table, grows it to 80; the second engine loads id 96 and gets
    // 112, so both grow to 16 past the loaded id.
    ASSERT_TRUE(engine->loadBufferFromData(64, data.data(), AL_FORMAT_MONO16, 200, 22050));
    EXPECT_EQ(engine->bufferTotal(), 80);
    EXPECT_TRUE(engine->validateBufferId(64));
    EXPECT_FALSE(engine->validateBufferId(65));

    auto other = CHSoundEngine::create();
    ASSERT_TRUE(other->loadBufferFromData(96, data.data(), AL_FORMAT_MONO8, 100, 8000));
    EXPECT_EQ(other->bufferTotal(), 112);
    // 100 bytes of mono 8-bit audio is 100 frames, and 100 / 8000 Hz gives 0.0125 s.
    EXPECT_FLOAT_EQ(other->bufferDurationInSeconds(96), 100.0f / 8000.0f);
    // Absurd ids are refused instead of growing the table without bound.
    EXPECT_FALSE(other->loadBufferFromData(0x7FFFFFF0, data.data(), AL_FORMAT_MONO8, 100, 8000));
    EXPECT_FALSE(other->loadBufferFromData(-1, data.data(), AL_FORMAT_MONO8, 100, 8000));
    EXPECT_EQ(other->bufferTotal(), 112);
    // Missing data marks the buffer failed.
    EXPECT_FALSE(other->loadBufferFromData(5, nullptr, AL_FORMAT_MONO8, 0, 8000));
    EXPECT_FALSE(other->validateBufferId(5));
}

TEST_F(SoundEngine, InterruptibleGroupCutsTheOldestSoundForThe33rd) {
    std::vector<ALuint> ids;
    // Every play loops, so no source frees itself: the first 32 take distinct sources, and the
    // 33rd finds all busy and takes the oldest, which then plays the new sound.
    for (int i = 0; i < 33; ++i) ids.push_back(engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, true));
    std::set<ALuint> distinct(ids.begin(), ids.begin() + 32);
    EXPECT_EQ(distinct.size(), 32u);
    EXPECT_EQ(distinct.count(CH_SOUND_ID_NO_SOURCE), 0u);
    EXPECT_EQ(ids[32], ids[0]);
    EXPECT_EQ(stateOf(ids[0]), AL_PLAYING);
}

TEST_F(SoundEngine, NonInterruptibleGroupOnlyTakesSilentSources) {
    int counts[] = {2, 30};
    // Two groups of 2 and 30 sources; with group 0 non-interruptible, its third looping play gets
    // no source instead of cutting one of the first two.
    ASSERT_TRUE(engine->defineSourceGroups(counts, 2));
    engine->setSourceGroupNonInterruptible(0, true);
    ALuint a = engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, true);
    ALuint b = engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, true);
    ASSERT_NE(a, b);
    EXPECT_EQ(engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, true), CH_SOUND_ID_NO_SOURCE);
    // The other group is unaffected.
    EXPECT_NE(engine->playSound(0, 1, 1.0f, 0.0f, 1.0f, false), CH_SOUND_ID_NO_SOURCE);
    engine->stopSound(a);
    // Once a is stopped it is silent, so the next play in group 0 reuses it.
    EXPECT_EQ(engine->playSound(0, 0, 1.0f, 0.0f, 1.0f, false), a);
}

TEST_F(SoundEngine, RefusesWhatItCannotPlay) {
    // Every refusal in this test, including a bad group id or a disabled engine, returns
    // CH_SOUND_ID_NO_BUFFER.
    EXPECT_EQ(engine->playSound(1, 0, 1, 0, 1, false), CH_SOUND_ID_NO_BUFFER);   // nothing loaded
    EXPECT_EQ(engine->playSound(64, 0, 1, 0, 1, false), CH_SOUND_ID_NO_BUFFER);  // past the table
    EXPECT_EQ(engine->playSound(-3, 0, 1, 0, 1, false), CH_SOUND_ID_NO_BUFFER);
    EXPECT_EQ(engine->playSound(0, 1, 1, 0, 1, false), CH_SOUND_ID_NO_BUFFER);  // past the groups
    EXPECT_EQ(engine->playSound(0, -1, 1, 0, 1, false), CH_SOUND_ID_NO_BUFFER);

    engine->setSourceGroupEnabled(0, true);  // the flag blocks playback
    EXPECT_TRUE(engine->sourceGroupEnabled(0));
    EXPECT_EQ(engine->playSound(0, 0, 1, 0, 1, false), CH_SOUND_ID_NO_BUFFER);
    engine->setSourceGroupEnabled(0, false);
    // A group id past the defined groups reads as not enabled.
    EXPECT_FALSE(engine->sourceGroupEnabled(7));

    engine->setEnabled(false);
    EXPECT_EQ(engine->playSound(0, 0, 1, 0, 1, false), CH_SOUND_ID_NO_BUFFER);
    engine->setEnabled(true);
    EXPECT_NE(engine->playSound(0, 0, 1, 0, 1, false), CH_SOUND_ID_NO_BUFFER);

    int tooMany[] = {20, 20};
    // 20 + 20 sources exceeds the total the engine has, so the definition is refused and the old
    // groups stay.
    EXPECT_FALSE(engine->defineSourceGroups(tooMany, 2));
    EXPECT_FALSE(engine->defineSourceGroups({plat::Value(-1)}));
    // The non-numeric entry is accepted and becomes an empty group, which is why group 1 then has
    // no source to give; 4 + 28 covers the rest.
    EXPECT_TRUE(engine->defineSourceGroups({plat::Value(4), plat::Value("x"), plat::Value(28)}));
    EXPECT_EQ(engine->sourceGroupTotal(), 3u);
    EXPECT_EQ(engine->playSound(0, 1, 1, 0, 1, false), CH_SOUND_ID_NO_SOURCE);  // an empty group
}

TEST_F(SoundEngine, MuteRemembersGainChangesAndRestoresTheLatest) {
    engine->setMasterGain(0.8f);
    // Mute sets the listener gain to 0 while masterGain keeps reporting the stored value; a gain
    // set during mute is stored, not applied, and unmuting applies the latest one.
    engine->setMute(true);
    ALfloat listener = -1;
    alGetListenerf(AL_GAIN, &listener);
    EXPECT_EQ(listener, 0.0f);
    EXPECT_FLOAT_EQ(engine->masterGain(), 0.8f);
    engine->setMasterGain(0.3f);
    EXPECT_FLOAT_EQ(engine->masterGain(), 0.3f);
    alGetListenerf(AL_GAIN, &listener);
    EXPECT_EQ(listener, 0.0f);
    engine->setMute(false);
    alGetListenerf(AL_GAIN, &listener);
    EXPECT_FLOAT_EQ(listener, 0.3f);
    EXPECT_FLOAT_EQ(engine->masterGain(), 0.3f);
}

TEST_F(SoundEngine, ReloadingAnIdDetachesTheOldBufferEverywhere) {
    ALuint sid = engine->playSound(0, 0, 1, 0, 1, true);
    ASSERT_EQ(stateOf(sid), AL_PLAYING);
    // Reloading id 0 while a looping source plays it stops that source and clears its attached
    // buffer, so no source keeps using the replaced buffer.
    ASSERT_TRUE(engine->loadBufferFromData(0, data.data(), AL_FORMAT_MONO16, 100, 8000));
    EXPECT_NE(stateOf(sid), AL_PLAYING);
    ALint attached = -1;
    alGetSourcei(sid, AL_BUFFER, &attached);
    EXPECT_EQ(attached, 0);
    EXPECT_EQ(engine->bufferSizeInBytes(0), 100);
    EXPECT_TRUE(engine->unloadBuffer(0));
    EXPECT_FALSE(engine->validateBufferId(0));
    // Id 64 is past the table, so there is nothing to unload.
    EXPECT_FALSE(engine->unloadBuffer(64));
}

TEST_F(SoundEngine, PauseResumeAndStopFollowTheSourceState) {
    // Pitch 1.5, pan −0.5 and gain 0.25; the pan shows up as the source's x position.
    ALuint sid = engine->playSound(0, 0, 1.5f, -0.5f, 0.25f, true);
    ALfloat pitch = 0, x = 0, y = 0, z = 0;
    alGetSourcef(sid, AL_PITCH, &pitch);
    alGetSource3f(sid, AL_POSITION, &x, &y, &z);
    EXPECT_FLOAT_EQ(pitch, 1.5f);
    EXPECT_FLOAT_EQ(x, -0.5f);
    engine->pauseAllSounds();
    EXPECT_EQ(stateOf(sid), AL_PAUSED);
    engine->resumeAllSounds();
    EXPECT_EQ(stateOf(sid), AL_PLAYING);
    engine->stopSourceGroup(0);
    EXPECT_EQ(stateOf(sid), AL_STOPPED);
    engine->resumeSound(sid);  // only paused sources resume
    EXPECT_EQ(stateOf(sid), AL_STOPPED);
}

TEST_F(SoundEngine, LentSourcesAreLockedUntilReleased) {
    int counts[] = {2};
    ASSERT_TRUE(engine->defineSourceGroups(counts, 1));
    // The lent source is locked, so with a group of 2 both plays below land on the other one.
    auto source = engine->soundSourceForSound(0, 0);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->soundId(), 0);
    EXPECT_FLOAT_EQ(source->durationInSeconds(), 1.0f);
    EXPECT_FALSE(source->looping());
    // Both plays land on the one unlocked source.
    ALuint first = engine->playSound(0, 0, 1, 0, 1, false);
    ALuint second = engine->playSound(0, 0, 1, 0, 1, false);
    EXPECT_EQ(first, second);
    ALuint held = first;
    EXPECT_TRUE(engine->soundSourceForSound(99, 0) == nullptr);  // no such sound: nothing lent
    // Releasing the source unlocks it, so two more plays spread over both sources, one of them the
    // held one.
    source.reset();
    std::set<ALuint> seen;
    for (int i = 0; i < 2; ++i) seen.insert(engine->playSound(0, 0, 1, 0, 1, false));
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen.count(held));
}

TEST_F(SoundEngine, SoundSourceControlsAndMute) {
    auto source = engine->soundSourceForSound(0, 0);
    ASSERT_TRUE(source);
    source->setPitch(2.0f);
    source->setPan(0.75f);
    source->setLooping(true);
    EXPECT_FLOAT_EQ(source->pitch(), 2.0f);
    EXPECT_FLOAT_EQ(source->pan(), 0.75f);
    EXPECT_TRUE(source->looping());
    EXPECT_TRUE(source->play());
    EXPECT_TRUE(source->isPlaying());

    source->setGain(0.6f);
    // Source mute keeps gain changes the same way engine mute does: the last value set, 0.4, is
    // what gain reports after unmuting.
    source->setMute(true);
    EXPECT_TRUE(source->mute());
    source->setGain(0.2f);
    source->setGain(0.4f);
    EXPECT_FLOAT_EQ(source->gain(), 0.4f);
    source->setMute(false);
    EXPECT_FLOAT_EQ(source->gain(), 0.4f);

    // A disabled source stops and refuses play until enabled again.
    source->setEnabled(false);
    EXPECT_FALSE(source->isPlaying());
    EXPECT_FALSE(source->play());
    source->setEnabled(true);
    EXPECT_TRUE(source->play());
    EXPECT_TRUE(source->pause());
    EXPECT_TRUE(source->rewind());
    EXPECT_TRUE(source->stop());
    EXPECT_EQ(source->lastError(), AL_NO_ERROR);
}

// A load whose thread the system refuses is done on the caller, with one line: it used to end the program.
TEST_F(SoundEngine, ALoadWithoutAThreadIsDoneOnTheCaller) {
    auto request = std::make_shared<CHBufferLoadRequest>(5, testsupport::sourceDir() / "assets/kougeki.mp3");
    EXPECT_EQ(testsupport::refusingAThread([&] { engine->loadBuffersAsynchronously({request}); }), 1u);
    // A size above zero right after the call shows the decode finished on the calling thread.
    EXPECT_GT(engine->bufferSizeInBytes(5), 0);
}

class BufferManager : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = CHSoundEngine::create();
        manager = std::make_unique<CHBufferManager>(engine);
        // Files s0 to s5 are mono 16-bit at 8000 Hz with 80 + i frames, so file i decodes to 2 ×
        // (80 + i) bytes, as checked below.
        for (int i = 0; i < 6; ++i) chimetest::writeWav(path(i), 1, 16, 8000, 80 + i);
    }
    std::string path(int i) { return (dir.path() / ("s" + std::to_string(i) + ".wav")).string(); }
    testsupport::TempDir dir;
    std::shared_ptr<CHSoundEngine> engine;
    std::unique_ptr<CHBufferManager> manager;
};

TEST_F(BufferManager, GivesOneIdPerPathAndReusesFreedIdsLastFirst) {
    // Ids are handed out from 0 in load order; asking again for a loaded path returns its id, and
    // passing false only looks up, giving −1 for a path not loaded.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(manager->bufferForFile(path(i), true), i);
    EXPECT_EQ(manager->bufferForFile(path(2), true), 2);
    EXPECT_EQ(engine->bufferSizeInBytes(2), 2 * 82);
    EXPECT_EQ(manager->bufferForFile(path(5), false), -1);

    // Releasing unloads the engine buffer and frees the id; ids 1 and 3 are freed in that order.
    manager->releaseBufferForFile(path(1));
    manager->releaseBufferForFile(path(3));
    EXPECT_FALSE(engine->validateBufferId(3));
    EXPECT_EQ(manager->bufferForFile(path(3), false), -1);
    // The last freed id, 3, is reused first, then 1; with both gone, path 3 gets a new id, 5.
    EXPECT_EQ(manager->bufferForFile(path(5), true), 3);
    EXPECT_EQ(engine->bufferSizeInBytes(3), 2 * 85);
    EXPECT_EQ(manager->bufferForFile(path(1), true), 1);
    EXPECT_EQ(manager->bufferForFile(path(3), true), 5);
}

TEST_F(BufferManager, AFailedLoadIsTriedAgainLater) {
    std::string later = (dir.path() / "later.wav").string();
    // The file does not exist yet, so both loads fail and return −1.
    EXPECT_EQ(manager->bufferForFile(later, true), -1);
    EXPECT_EQ(manager->bufferForFile(later, true), -1);
    // A stereo 8-bit file with 10 frames at 11 025 Hz, written so the third attempt succeeds.
    chimetest::writeWav(later, 2, 8, 11025, 10);
    int id = manager->bufferForFile(later, true);
    EXPECT_EQ(id, 0);  // the failed attempts gave their id back
    EXPECT_TRUE(engine->validateBufferId(id));
    // The next path gets id 1, so the failed attempts held no id.
    EXPECT_EQ(manager->bufferForFile(path(0), true), 1);
}

}  // namespace
