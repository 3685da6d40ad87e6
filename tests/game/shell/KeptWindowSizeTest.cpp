// The window's kept size: the file the next start opens the window from.
#include <gtest/gtest.h>

#include <string>

#include "game/shell/KeptWindowSize.h"
#include "platform/base/Log.h"
#include "tests/support/TestSupport.h"

// The normal size and the maximised flag go and come back; a file of an earlier version, without the flag,
// still opens at its size.
TEST(KeptWindowSize, TheMaximisedFlagIsKeptBesideTheNormalSizeAndOldFilesStillLoad) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "state" / "window";
    ASSERT_TRUE((KeptWindowSize{500, 900, false, true}.save(path)));
    EXPECT_EQ(testsupport::readFile(path), "size 500 900\nfullscreen 0\nmaximized 1\n");
    const auto kept = KeptWindowSize::load(path);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->width == 500 && kept->height == 900 && !kept->fullscreen && kept->maximized);
    const auto old = KeptWindowSize::parse("size 400 700\nfullscreen 1\n");
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->width == 400 && old->height == 700 && old->fullscreen && !old->maximized);
}

// A number past int's range is refused: it used to wrap (4294967456 read as 160) and open a window of a size
// nobody kept.
TEST(KeptWindowSize, ASizePastTheRangeOfANumberIsRefused) {
    EXPECT_FALSE(KeptWindowSize::parse("size 4294967456 400\nfullscreen 0\n"));
    EXPECT_FALSE(KeptWindowSize::parse("size 400 700\nfullscreen 0\nmaximized 4294967297\n"));
    EXPECT_TRUE(KeptWindowSize::parse("size 16384 400\nfullscreen 0\n"));
}

// A file too large to be a kept size is said to be too large, where it used to be said as "could not be
// read (Success)".
TEST(KeptWindowSize, AFileTooLargeIsSaidToBeTooLarge) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "window";
    testsupport::writeFile(path, "size 500 900\nfullscreen 0\n" + std::string(5000, '\n'));
    plat::LogCapture log;
    EXPECT_FALSE(KeptWindowSize::load(path));
    EXPECT_TRUE(log.contains("is too large")) << testing::PrintToString(log.lines());
}
