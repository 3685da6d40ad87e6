// Outputs on a full file system (a small tmpfs in a mount namespace of the game's own): the run plays to its
// end, stores the play, and ends with status 1 after the output's line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/E2ESupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The game run with `folder` a tmpfs of `size` that only it sees; the mount goes with it.
std::vector<std::string> onATmpfs(const fs::path& folder, const std::string& size) {
    return {"/usr/bin/unshare", "-rm", "sh", "-c",
            "mount -t tmpfs -o size=" + size + " none '" + folder.string() + "' && exec \"$0\" \"$@\""};
}

bool canMountATmpfs(const fs::path& folder) {
    return testsupport::runProgram("/usr/bin/unshare",
                                   {"-rm", "sh", "-c", "mount -t tmpfs none '" + folder.string() + "'"}) == 0;
}

}  // namespace

TEST(PotemaruFullDisk, AMixCutShortEndsWithStatusOneAndThePlayStored) {
    testsupport::TempDir dir;
    const fs::path full = dir.path() / "full", home = dir.path() / "home";
    fs::create_directory(full);
    if (!canMountATmpfs(full)) GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
    // 20 s of mix, some 3.5 MB, into 2 MB.
    e2e::Potemaru run(dir.path());
    ASSERT_TRUE(run.start({"--headless", "--home", home.string(), "--seed", "1", "--audio",
                           "wave:" + (full / "mix.wav").string(), "--frames", "1200"},
                          onATmpfs(full, "2m")));
    EXPECT_EQ(run.wait(), 1) << run.err();
    EXPECT_NE(run.err().find("the mix file " + (full / "mix.wav").string() + " could not be written ("),
              std::string::npos)
        << run.err();
    // Stored as the run left: the play's time, some 18 s of the 20 after the set-up.
    EXPECT_GT(e2e::settings(home)["gametimer"].toDouble(), 17.0);
}

TEST(PotemaruFullDisk, ACaptureThatCouldNotBeWrittenEndsWithStatusOneAndThePlayStored) {
    testsupport::TempDir dir;
    const fs::path full = dir.path() / "full", home = dir.path() / "home";
    fs::create_directory(full);
    if (!canMountATmpfs(full)) GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
    // One page: no capture of the field fits.
    e2e::Potemaru run(dir.path());
    ASSERT_TRUE(run.start({"--headless", "--home", home.string(), "--seed", "1", "--audio", "null",
                           "--capture", full.string(), "--capture-every", "150", "--frames", "300"},
                          onATmpfs(full, "4k")));
    EXPECT_EQ(run.wait(), 1) << run.err();
    EXPECT_NE(run.err().find("writeRGBAToPNG: writing " + (full / "frame000150.png").string() + " failed"),
              std::string::npos)
        << run.err();
    EXPECT_GT(e2e::settings(home)["gametimer"].toDouble(), 2.0);
}
