// The game where the system refuses one of the threads it starts (a service's limit on tasks, no address
// space for a stack): it plays on without what that thread served, says so in one line, and stores the
// play. A refusal used to end it with an uncaught exception (status 134), nothing stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/Value.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// What the game goes without, by the thread refused.
const char* const kLines[] = {
    "No thread for the quits (the system refused one: Resource temporarily unavailable); a signal handler "
    "takes them",
    "No thread for RUVThread (the system refused one: Resource temporarily unavailable); analytics records "
    "and sends nothing this run",
    "No thread for the music player (the system refused one: Resource temporarily unavailable); it stays "
    "silent",
    "No thread for SettingsWriter (the system refused one: Resource temporarily unavailable); the settings "
    "are written as they are saved",
};

class RefusedThread : public ::testing::TestWithParam<int> {};

TEST_P(RefusedThread, PlaysOnWithOneLineAndStoresThePlay) {
    testsupport::TempDir dir;
    const fs::path home = dir.path() / "home";
    e2e::Potemaru game(dir.path());
    ASSERT_TRUE(game.start(
        {"--headless", "--audio", "null", "--frames", "200", "--seed", "1", "--home", home.string()},
        {"/usr/bin/env", "LD_PRELOAD=" + testsupport::programPath("refusethread.so"),
         "POTEMARU_TEST_REFUSE_THREAD=" + std::to_string(GetParam())}));
    EXPECT_EQ(game.wait(), 0) << game.err();
    const std::string err = game.err();
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
    size_t lines = 0;
    for (size_t at = err.find("No thread for "); at != std::string::npos;
         at = err.find("No thread for ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << err;
    int known = 0;
    for (const char* line : kLines) known += err.find(line) != std::string::npos;
    EXPECT_EQ(known, 1) << err;
    if (GetParam() == 1) {
        EXPECT_NE(err.find(kLines[0]), std::string::npos) << err;
    }
    EXPECT_TRUE(e2e::settings(home)["saveTime"].isNumber()) << err;
}

// The first four threads a headless run starts: the quits' taker, then the analytics worker, the music
// player's and the settings writer, in an order a busy machine may change.
INSTANTIATE_TEST_SUITE_P(Game, RefusedThread, ::testing::Values(1, 2, 3, 4));

}  // namespace
