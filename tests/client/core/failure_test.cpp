// The deliberate swallow, the one-off undo step, and the line a dropped failure leaves.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/failure.h"

using namespace tivolen;

namespace {

std::mutex linesMutex;
std::vector<std::string> lines;

void CaptureLine(const char* line) noexcept {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.emplace_back(line);
}

// Captures what is written to the failure sink while it exists, and puts the earlier sink back.
class SinkCapture : public ::testing::Test {
protected:
    void SetUp() override {
        lines.clear();
        previous_ = SetFailureSink(&CaptureLine);
    }
    void TearDown() override { SetFailureSink(previous_); }

private:
    FailureSink previous_ = nullptr;
};

using IgnoreFailureTest = SinkCapture;
using WriteFailureTest = SinkCapture;

}  // namespace

TEST_F(IgnoreFailureTest, RunsTheStepAndWritesWhateverItDropsWithTheReason) {
    int steps = 0;
    IgnoreFailure("a word is not worth an error", [&] {
        ++steps;
        throw Error("Cannot create file \"T-001.png\". 폴더가 없습니다");
    });
    IgnoreFailure("something that is no std::exception", [&] {
        ++steps;
        throw 42;
    });
    IgnoreFailure("nothing to drop", [&] { ++steps; });
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "a word is not worth an error: Cannot create file \"T-001.png\". 폴더가 없습니다",
                         "something that is no std::exception: Unknown error",
                     }));
}

TEST_F(IgnoreFailureTest, WithoutASinkTheFailureIsStillDropped) {
    SetFailureSink(nullptr);
    bool ran = false;
    EXPECT_NO_THROW(IgnoreFailure("nowhere to write", [&] {
        ran = true;
        throw std::runtime_error("lost");
    }));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(lines.empty());
}

TEST_F(WriteFailureTest, AVeryLongLineIsCutShortBetweenCharacters) {
    // 3-byte characters from an odd offset: a cut by bytes alone would split one of them.
    std::string korean = "x";
    for (int i = 0; i < 1000; ++i) korean += "영";
    WriteFailure("why", korean.c_str());
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_LT(line.size(), 1024u);
    EXPECT_GT(line.size(), 1000u);
    EXPECT_EQ(line.rfind("why: x영영", 0), 0u);
    // Whole characters only: what follows the prefix is a run of complete three-byte sequences.
    EXPECT_EQ((line.size() - std::string("why: x").size()) % 3, 0u);
    EXPECT_EQ(line.substr(line.size() - 3), "영");
}

TEST(ScopeExit, RunsOnEveryWayOutUnlessDismissed) {
    int undone = 0;
    {
        ScopeExit undo([&] { ++undone; });
    }
    EXPECT_EQ(undone, 1);
    EXPECT_THROW(
        {
            ScopeExit undo([&] { ++undone; });
            throw std::runtime_error("leaving");
        },
        std::runtime_error);
    EXPECT_EQ(undone, 2);
    {
        ScopeExit undo([&] { ++undone; });
        undo.dismiss();
    }
    EXPECT_EQ(undone, 2);
}
