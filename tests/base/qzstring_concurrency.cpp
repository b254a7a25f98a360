// The live-string count is shared by every thread that builds strings (the
// folder jobs and image loops all do): it must stay exact under contention.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/numtext.h"
#include "base/qzstring.h"

namespace {

TEST(qzstring_concurrency, LiveCounterStaysExactAcrossThreads)
{
    const int64_t before = qzstring::GetLiveCounter().load();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                qzstring text(static_cast<int64_t>(t * 100000 + i));
                qzstring copy(text);
                copy.Append(" (0.5 1.5) \"x y\"");
                const qzstringlist tokens = Tokenize(copy);
                if (tokens.Count() != 3)
                    ADD_FAILURE() << "token count " << tokens.Count();
                qzstring moved(std::move(copy));
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(qzstring::GetLiveCounter().load(), before);
}

}  // namespace
