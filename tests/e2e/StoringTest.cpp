// The potemaru program on a full disk, a tmpfs in a mount namespace of its own: what could not be stored
// or captured is one line for the run and status 1, and leaves what the disk held as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/E2ESupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XServer.h"

namespace fs = std::filesystem;

namespace {

// Runs the game with `args` (then `--home disk/home`) on a 1 MB tmpfs at `disk`, filled after `seed`'s home
// is copied in; the home, and a listing of the other files left on the disk, go to `out` after it. Its
// status, or -1 when no mount namespace with a tmpfs can be made here.
int runOnFullDisk(e2e::Potemaru& run, const fs::path& disk, const fs::path& seed, const fs::path& out,
                  std::vector<std::string> args) {
    const std::string d = disk.string(), o = out.string();
    if (testsupport::runProgram("/usr/bin/unshare",
                                {"-rm", "sh", "-c", "mount -t tmpfs -o size=1m none " + d, "true"}) != 0)
        return -1;
    const std::string shell = "mount -t tmpfs -o size=1m none " + d + " || exit 99; cp -a " + seed.string() +
                              " " + d + "/home; cat /dev/zero >" + d +
                              "/fill 2>/dev/null; \"$0\" \"$@\"; s=$?; rm " + d + "/fill; cp -a " + d +
                              "/home " + o + "/home; find " + d + " -path " + d +
                              "/home -prune -o -type f -print >" + o + "/listing; exit $s";
    args.insert(args.end(), {"--home", d + "/home"});
    if (!run.start(args, {"/usr/bin/unshare", "-rm", "sh", "-c", shell})) return -1;
    return run.wait();
}

size_t linesWith(const std::string& text, const std::string& fragment) {
    std::istringstream in(text);
    size_t found = 0;
    for (std::string line; std::getline(in, line);) found += line.find(fragment) != std::string::npos;
    return found;
}

}  // namespace

// A play that could not be stored (a full home) ended with status 0 after a line per failed save of the
// settings and of the reminders; now one line says it and the run ends with status 1, in a headless run,
// through a relaunch and in a window, the settings stored before left as they were.
TEST(PotemaruStoring, APlayThatCouldNotBeStoredIsOneLineAndStatusOne) {
    testsupport::XServer server;
    for (const char* kind : {"headless", "relaunch", "window"}) {
        SCOPED_TRACE(kind);
        testsupport::TempDir disk, seed, out;
        e2e::writeSettings(seed.path(),
                           {{"mypoints", plat::Value(int64_t{15})}, {"firstgame", plat::Value(false)}});
        const std::string before = testsupport::readFile(seed.path() / "Library/Preferences/potemaru.plist");
        testsupport::writeFile(out.path() / "script", "100 relaunch\n");
        const std::string k = kind;
        if (k == "window" && (!testsupport::onPath("Xvfb") || !server.start())) continue;
        std::vector<std::string> args{"--audio", "null", "--frames", "200"};
        if (k != "window") args.push_back("--headless");
        if (k == "relaunch") args.insert(args.end(), {"--script", (out.path() / "script").string()});
        e2e::Potemaru run(out.path());
        const int status = runOnFullDisk(run, disk.path(), seed.path(), out.path(), args);
        if (status < 0) GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
        EXPECT_EQ(status, 1) << run.err();
        EXPECT_EQ(linesWith(run.err(), "the play could not be stored"), 1u) << run.err();
        EXPECT_EQ(linesWith(run.err(), "cannot write"), 1u) << run.err();  // that line
        EXPECT_EQ(testsupport::readFile(out.path() / "home/Library/Preferences/potemaru.plist"), before);
    }
}

// A capture that could not be written left an empty file under its name, and said two lines (libpng's own
// and the game's); now none is left, the first is said in one line for the run (a relaunch's too), and the
// status is 1.
TEST(PotemaruStoring, CapturesThatCouldNotBeWrittenLeaveNoFileAndOneLine) {
    testsupport::TempDir disk, seed, out;
    testsupport::writeFile(out.path() / "script", "300 relaunch\n");
    e2e::Potemaru run(out.path());
    const int status = runOnFullDisk(
        run, disk.path(), seed.path(), out.path(),
        {"--headless", "--audio", "null", "--frames", "600", "--capture-every", "20", "--capture",
         disk.path().string() + "/shots", "--script", (out.path() / "script").string()});
    if (status < 0) GTEST_SKIP() << "no mount namespace with a tmpfs can be made here";
    EXPECT_EQ(status, 1) << run.err();
    EXPECT_EQ(linesWith(run.err(), ".png"), 1u) << run.err();
    EXPECT_EQ(testsupport::readFile(out.path() / "listing"), "");
}
