#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/base/Log.h"
#include "platform/net/LocalListener.h"
#include "tests/support/RefusedThreads.h"

// Where the system refuses the accept loop's thread, run() says so at once (it used to end the program),
// with one line, and stop() has nothing to join.
TEST(LocalListener, WithoutAThreadRunFailsAtOnceAndStopReturns) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    plat::LogCapture log;
    plat::LocalListener listener;
    listener.configure(fd);
    ASSERT_GT(listener.listen(), 0);
    bool looped = false;
    {
        testsupport::RefusedThreads refused;
        EXPECT_FALSE(listener.run([&] { looped = true; }, [] { return true; }, [] {}));
    }
    EXPECT_FALSE(looped);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("No thread for the listener"));
    listener.stop();
    close(fd);
}
