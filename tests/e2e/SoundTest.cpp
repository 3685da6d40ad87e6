// The program's sound end to end: the mix written to a WAV file while the player switches the music
// off and the app goes to the background and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2ESupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using e2e::Potemaru;

namespace {

// The mix's stereo 16-bit frames per second, and the most the game holds back before writing (a second
// and one frame's samples).
constexpr uint64_t kFrameBytes = 4;
constexpr uint64_t kBlockBytes = (44100 + 735) * kFrameBytes;

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
    return v;
}

struct WavHeader {
    uint64_t riffSize = 0;    // as the header says
    uint64_t dataOffset = 0;  // where the samples start
    uint64_t dataSize = 0;    // as the header says
};

// The sizes a WAV file's header declares, as a reader that trusts them finds them; none without a data
// chunk.
std::optional<WavHeader> wavHeader(const std::string& s) {
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return std::nullopt;
    for (size_t at = 12; at + 8 <= s.size();) {
        const uint32_t size = le32(s, at + 4);
        if (s.compare(at, 4, "data") == 0) return WavHeader{le32(s, 4), at + 8, size};
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace

TEST(PotemaruSound, MusicSwitchedOffStaysOffAcrossTheBackground) {
    testsupport::TempDir dir;
    const fs::path wav = dir.path() / "mix.wav";
    const fs::path script = dir.path() / "sound.txt";
    // The sound button (top right, at 590, 70 in window pixels) goes off at frame 200; the app leaves
    // and comes back, and runs on for a while.
    testsupport::writeFile(script,
                           "200 touch down 590 70\n201 touch up 590 70\n"
                           "210 background\n211 foreground\n420 quit\n");
    Potemaru run(dir.path());
    ASSERT_EQ(run.run({"--headless", "--home", (dir.path() / "home").string(), "--seed", "1", "--audio",
                       "wave:" + wav.string(), "--script", script.string()}),
              0)
        << run.err();
    auto samples = e2e::wavSamples(wav);
    ASSERT_GT(samples.size(), 4410u) << "the mix was not written";
    // The music was heard after the set-up, and the end of the mix is silent.
    EXPECT_GT(e2e::peak(samples, 0, samples.size()), 1000);
    const size_t tail = 44100 / 5 * 2;  // the last 0.2 s, stereo at 44.1 kHz
    EXPECT_LT(e2e::peak(samples, samples.size() - std::min(tail, samples.size()), samples.size()), 64);
}

TEST(PotemaruSound, TwoHeadlessRunsOfOneScriptMixOneWavFrameByFrame) {
    testsupport::TempDir dir;
    const fs::path script = dir.path() / "sound.txt";
    // Taps on the play field and the sound button, over the music: effects at frames the script decides.
    testsupport::writeFile(script,
                           "90 touch down 320 700\n91 touch up 320 700\n130 touch down 590 70\n"
                           "131 touch up 590 70\n160 touch down 590 70\n161 touch up 590 70\n240 quit\n");
    std::string mixes[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path wav = dir.path() / ("mix" + std::to_string(i) + ".wav");
        Potemaru run(dir.path());
        ASSERT_EQ(run.run({"--headless", "--home", (dir.path() / ("home" + std::to_string(i))).string(),
                           "--seed", "7", "--audio", "wave:" + wav.string(), "--script", script.string()}),
                  0)
            << run.err();
        mixes[i] = testsupport::readFile(wav);
        auto samples = e2e::wavSamples(wav);
        // Frames 0 to 240, 735 stereo samples each.
        EXPECT_EQ(samples.size(), 241u * 735 * 2);
        EXPECT_GT(e2e::peak(samples, 0, samples.size()), 1000);
    }
    EXPECT_TRUE(mixes[0] == mixes[1]) << "two runs of one script mixed differently";
}

TEST(PotemaruSound, AStartWithoutASoundCardSaysSoInOneLine) {
    testsupport::TempDir dir;
    Potemaru run(dir.path());
    // OpenAL's own choice of output, as a player's start has it; the machines the tests run on have no
    // sound card, and where one is found the game says nothing about sound at all.
    ASSERT_TRUE(run.start({"--headless", "--home", (dir.path() / "home").string(), "--frames", "3"},
                          {"/usr/bin/env", "-u", "ALSOFT_DRIVERS", "-u", "ALSOFT_LOGLEVEL"}));
    ASSERT_EQ(run.wait(), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
    EXPECT_EQ(err.find("AL lib"), std::string::npos) << err;
    size_t lines = 0;
    for (size_t at = 0; (at = err.find("sound device", at)) != std::string::npos; ++at) ++lines;
    EXPECT_LE(lines, 1u) << err;
}

// Killed in the middle of a long run, the game leaves a mix whose header declares what reached the file,
// all but at most its last block: a reader that trusts the header (most do) gets the run up to there.
TEST(PotemaruSound, AKilledRunLeavesAMixItsHeaderDeclaresToItsLastSecond) {
    testsupport::TempDir dir;
    const fs::path wav = dir.path() / "mix.wav";
    Potemaru run(dir.path());
    ASSERT_TRUE(run.start({"--headless", "--home", (dir.path() / "home").string(), "--seed", "1", "--audio",
                           "wave:" + wav.string(), "--frames", "1000000"}));
    constexpr uint64_t kBlocks = 4;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    auto grown = [&] {
        std::error_code ec;
        const auto size = fs::file_size(wav, ec);
        return !ec && size >= kBlocks * kBlockBytes + 1024;
    };
    while (!grown() && run.running() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(grown()) << run.err();
    run.kill9();
    const std::string bytes = testsupport::readFile(wav);
    const auto header = wavHeader(bytes);
    ASSERT_TRUE(header) << "no data chunk";
    const uint64_t end = header->dataOffset + header->dataSize;
    EXPECT_EQ(header->riffSize + 8, end);
    EXPECT_EQ(header->dataSize % kFrameBytes, 0u);
    EXPECT_LE(end, bytes.size()) << "the header declares more than was written";
    EXPECT_GE(end + kBlockBytes, bytes.size())
        << "the header declares " << header->dataSize << " bytes of " << bytes.size() - header->dataOffset;
    EXPECT_GE(header->dataSize, (kBlocks - 1) * kBlockBytes);
}

// A relaunch goes on in the file of the run before: the mix holds that run's samples as it left them, and
// the new run's after them.
TEST(PotemaruSound, ARelaunchGoesOnInTheMixOfTheRunBefore) {
    testsupport::TempDir dir;
    const fs::path script = dir.path() / "relaunch.txt";
    testsupport::writeFile(script, "150 relaunch\n240 quit\n");
    auto args = [&](const std::string& name) {
        return std::vector<std::string>{"--headless",
                                        "--home",
                                        (dir.path() / name).string(),
                                        "--seed",
                                        "3",
                                        "--audio",
                                        "wave:" + (dir.path() / (name + ".wav")).string(),
                                        "--script",
                                        script.string()};
    };
    // The same start without the relaunch, ended where the relaunch comes.
    Potemaru before(dir.path());
    auto beforeArgs = args("before");
    beforeArgs.insert(beforeArgs.end(), {"--frames", "150"});
    ASSERT_EQ(before.run(beforeArgs), 0) << before.err();
    Potemaru relaunched(dir.path());
    ASSERT_EQ(relaunched.run(args("relaunched")), 0) << relaunched.err();
    const auto first = e2e::wavSamples(dir.path() / "before.wav");
    const auto both = e2e::wavSamples(dir.path() / "relaunched.wav");
    ASSERT_EQ(first.size(), 151u * 735 * 2);
    EXPECT_GT(e2e::peak(first, 0, first.size()), 1000) << "nothing was heard before the relaunch";
    // Frames 0 to 240, the first 151 as the run before the relaunch wrote them.
    ASSERT_EQ(both.size(), 241u * 735 * 2);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin())) << "the mix was begun afresh";
}
