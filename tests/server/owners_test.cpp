// The server's owners release what they hold exactly once, on every way out, and its write
// loop gets every byte through a pipe that takes them a piece at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "server/common/fd_io.h"
#include "server/common/owners.h"

namespace tivolen::server {
namespace {

// F_GETFD fails on a number that is not open. The kernel hands freed numbers out again, so the
// answer means something only while nothing else has been opened since the close.
bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(Owners, ADescriptorIsClosedOnceWhenItsLastOwnerGoes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd write(fds[1]);
    {
        UniqueFd read(fds[0]);
        UniqueFd moved(std::move(read));
        // The raw numbers in `fds` outlive the owners and allow this probing: the move empties
        // `read` without closing, and the end of the block closes once, through `moved`.
        EXPECT_FALSE(read);
        EXPECT_TRUE(IsOpen(fds[0]));
    }
    EXPECT_FALSE(IsOpen(fds[0]));
    // After release() the owner no longer closes the descriptor, so the test has to.
    const int raw = write.release();
    EXPECT_TRUE(IsOpen(raw));
    ::close(raw);
}

TEST(Owners, ResetKeepsTheFailedCallsErrno) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // Set after the open, so that only reset() can disturb it. Its close must not replace the
    // error a caller is about to report.
    errno = ENOSPC;
    fd.reset();
    EXPECT_EQ(errno, ENOSPC);
}

TEST(Owners, AssigningReleasesWhatWasHeld) {
    UniqueFd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd b(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int first = a.get(), second = b.get();
    a = std::move(b);
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(a.get(), second);
    EXPECT_TRUE(IsOpen(second));
}

TEST(Owners, APathOwnerRemovesItsFileOnceAndOnlyWhileItHoldsIt) {
    // An array, not a pointer to a literal: mkdtemp writes the real name over the X's.
    char folder[] = "/tmp/owners-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::filesystem::path dropped = std::filesystem::path(folder) / "dropped";
    const std::filesystem::path kept = std::filesystem::path(folder) / "kept";
    // Each temporary owner closes its descriptor at once, leaving an empty file behind.
    for (const auto& p : {dropped, kept}) UniqueFd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    {
        UniquePath a(dropped);
        UniquePath b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_TRUE(std::filesystem::exists(dropped));
        UniquePath c(kept);
        EXPECT_EQ(c.release(), kept);
    }
    EXPECT_FALSE(std::filesystem::exists(dropped));
    EXPECT_TRUE(std::filesystem::exists(kept));
    std::filesystem::remove_all(folder);
}

TEST(FdIo, WriteAllGetsEveryByteThroughAPipeThatTakesThemInPieces) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd read(fds[0]), write(fds[1]);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::string sent(1 << 20, '\0');
    // Without the second term the pattern repeats every 256 bytes, and a lost block of 4096 would
    // go unseen. With it, bytes 4096 apart differ by 1 or 2.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 + i / 4093);
    std::string got;
    // Reading needs its own thread: 1 MiB does not fit the pipe, so a lone writer would block for
    // good.
    std::thread reader([&] {
        char buffer[1000];
        ssize_t n;
        while ((n = ::read(read.get(), buffer, sizeof buffer)) > 0) got.append(buffer, n);
    });
    EXPECT_TRUE(WriteAll(write.get(), sent));
    // Closing the write end is what makes read() return 0; without it, join() would wait forever.
    write.reset();
    reader.join();
    EXPECT_EQ(got, sent);
}

TEST(FdIo, WriteAllSaysWhyItStopped) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd write(fds[1]);
    ::close(fds[0]);
    // By default a write to a pipe without a reader kills the process. Ignored, it fails with
    // EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    EXPECT_FALSE(WriteAll(write.get(), "bytes nobody reads"));
    EXPECT_EQ(errno, EPIPE);
}

}  // namespace
}  // namespace tivolen::server
