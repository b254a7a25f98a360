/*
 * Compresses a 200000-byte patterned buffer once with CompressLzham, then has 17 threads decode it
 * four times each while a watcher thread polls GetActiveDecoders and keeps the highest count it
 * sees in peak. The test passes when all 68 decodes match the input and the peak never exceeds
 * kDecoderSlots.
 */
#include "base/qzcompress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/runtime_logfile.h"

namespace {

// Seventeen threads decode at once: all finish, never more than 16 at a time.
TEST(CompressConcurrency, SeventeenDecodersShareSixteenSlots)
{
    qztest::UseFreshLogFile("qzcompress_conc");
    std::vector<uint8_t> data(200000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t((i * 7) ^ (i >> 5));
    vecn<uint8_t> block;
    ASSERT_TRUE(qzcompress::CompressLzham(data.data(), data.size(), block, 0));

    std::atomic<uint32_t> peak{0};
    std::atomic<int> good{0};
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        while (!stop.load()) {
            const uint32_t now = qzcompress::GetActiveDecoders();
            uint32_t seen = peak.load();
            // The loop retries only while the new reading is higher; a failed
            // compare_exchange_weak reloads seen, so a larger peak stored meanwhile is never
            // lowered.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 17; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 4; ++round) {
                vecn<uint8_t> out;
                if (qzcompress::Decompress(block.Data(), block.Count(), out, 0, 0) && out.Count() == data.size() &&
                    std::memcmp(out.Data(), data.data(), data.size()) == 0)
                    good.fetch_add(1);
            }
        });
    for (auto& t : threads)
        t.join();
    // stop is set only after every decoder has joined, so the watcher samples for the whole
    // decoding run.
    stop = true;
    watcher.join();
    EXPECT_EQ(good.load(), 17 * 4);
    EXPECT_LE(peak.load(), qzcompress::kDecoderSlots);
}

}  // namespace
