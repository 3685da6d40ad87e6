// The game refused its 1st..4th std::thread (RefuseThread.c: the quits', analytics', music's, settings' in
// some order) plays on with one line and stores the play: it used to end with status 134, nothing stored.
#include <gtest/gtest.h>

#include "tests/e2e/E2ESupport.h"
#include "tests/support/TestSupport.h"

class RefusedThread : public ::testing::TestWithParam<int> {};

TEST_P(RefusedThread, PlaysOnWithOneLineAndStoresThePlay) {
    testsupport::TempDir dir;
    const std::string home = (dir.path() / "home").string();
    e2e::Potemaru game(dir.path());
    ASSERT_TRUE(
        game.start({"--headless", "--audio", "null", "--frames", "200", "--seed", "1", "--home", home},
                   {"/usr/bin/env", "LD_PRELOAD=" + testsupport::programPath("refusethread.so"),
                    "POTEMARU_TEST_REFUSE_THREAD=" + std::to_string(GetParam())}));
    EXPECT_EQ(game.wait(), 0) << game.err();  // not 134, an uncaught exception's abort
    const std::string err = game.err();
    const size_t line = err.find("No thread for ");
    EXPECT_TRUE(line != std::string::npos && err.rfind("No thread for ") == line) << err;
    EXPECT_TRUE(e2e::settings(home)["saveTime"].isNumber()) << err;
}

INSTANTIATE_TEST_SUITE_P(Game, RefusedThread, ::testing::Values(1, 2, 3, 4));
