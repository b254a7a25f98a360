// Descriptors are built once however many threads ask first, and the kinds
// keep no state: threads may read and write different objects through the
// same descriptors at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "property/qzproperty_type.h"
#include "tests/property/kitchen_sink.h"
#include "tests/property/support.h"

namespace {

using namespace qzproptest;

TEST(PropertyTypeConcurrency, FirstCallsFromManyThreadsShareOneDescriptor)
{
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<const qzproperty_type*> seen(kThreads * 2, nullptr);
    std::vector<std::string> texts(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {}
            // Never asked for before in this process.
            seen[2 * t] = &GetTypeDescriptor<qzvector4d>();
            seen[2 * t + 1] = &GetTypeDescriptor<int64_t>();
            qzkitchen_sink sink;
            const qzproperty_type& type = qzkitchen_sink::GetTypeDescriptor();
            for (uint64_t i = 0; i < type.Properties().Count(); ++i) {
                const qzproperty& p = *type.Properties()[i];
                if (p.IsComposite())
                    continue;
                qzstring text;
                p.WriteText(text, &sink);
                p.ReadText(&sink, text);
                vecn<uint8_t> bytes;
                p.WriteBinary(bytes, &sink);
                p.ReadBinary(bytes.Data(), bytes.Count(), &sink);
                texts[t] += std::to_string(p.ValueType()->TypeId()) + Narrow(text) + "|";
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[2 * t], seen[0]);
        EXPECT_EQ(seen[2 * t + 1], seen[1]);
        EXPECT_EQ(texts[t], texts[0]);
    }
    EXPECT_EQ(seen[0]->TypeId(), 0x6445a21d8de3a4c9ull);
}

}  // namespace
