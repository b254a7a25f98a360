#include "base/qzlog.h"

#include "tests/support/runtime_logfile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// 32 threads log at once, more messages in flight than there are records:
// every line arrives whole, exactly once.
TEST(LogConcurrency, ThirtyTwoThreadsLoseAndInterleaveNothing)
{
    constexpr unsigned kThreads = 32;
    constexpr unsigned kMessages = 150;
    const std::string path = qztest::UseFreshLogFile("qzlog_concurrency");
    LogSetShowTag(false);
    LogSetTextColumn(16);
    const qzhashedname tag("tp");
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &tag] {
            for (unsigned i = 0; i < kMessages; ++i) {
                if (i % 3 == 0) {
                    // A line made of two messages of one thread may still be
                    // joined by another thread's message between them, so
                    // these carry the whole line in one message.
                    LogMessage(false, tag, "thread %u message %u with some padding text\n",
                               qzlogargs().AddUInt(t).AddUInt(i));
                } else {
                    LogMessage(i % 2 == 0, tag, "thread %u message %u\n", qzlogargs().AddUInt(t).AddUInt(i));
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::istringstream lines(qztest::MaskTimes(qztest::ReadText(path)));
    std::string line;
    std::set<std::pair<unsigned, unsigned>> seen;
    size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        unsigned t = 0, i = 0;
        char tail[64] = {};
        const bool error = line.rfind("T:   ERROR:  ", 0) == 0;
        const char* body = line.c_str() + (error ? 13 : 5);
        ASSERT_EQ(line.rfind("T:   ", 0), 0u) << line;
        ASSERT_GE(std::sscanf(body, "thread %u message %u%63[^\n]", &t, &i, tail), 2) << line;
        const std::string expected_tail = i % 3 == 0 ? " with some padding text" : "";
        EXPECT_EQ(tail, expected_tail) << line;
        EXPECT_EQ(error, i % 3 != 0 && i % 2 == 0) << line;
        EXPECT_TRUE(seen.insert({t, i}).second) << line;
    }
    EXPECT_EQ(count, kThreads * kMessages);
    EXPECT_EQ(seen.size(), size_t(kThreads) * kMessages);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

}  // namespace
