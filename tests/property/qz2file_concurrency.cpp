// Folder jobs save and load different property files on several threads at
// once: each call has its own qz2file and load context, the descriptors are
// only read and the LZHAM decoder slots are shared.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "property/qz2file.h"
#include "tests/property/kitchen_sink.h"
#include "tests/support/paths.h"

namespace {

std::vector<uint8_t> ObjectChunk(qzkitchen_sink& sink)
{
    vecn<uint8_t> b;
    qz2file::WriteBinaryObject(b, {&qzkitchen_sink::GetTypeDescriptor(), &sink});
    return std::vector<uint8_t>(b.Data(), b.Data() + b.Count());
}

TEST(PropertyFileConcurrency, ThreadsSaveAndLoadTheirOwnFiles)
{
    constexpr int kThreads = 6;
    const std::string dir = qztest::MakeTempDir("propfiles_threads");
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const qzproperty_type& type = qzkitchen_sink::GetTypeDescriptor();
            for (int round = 0; round < 4; ++round) {
                qzkitchen_sink sink;
                sink.i32 = t * 100 + round;
                sink.items.Emplace().id = t;
                for (int i = 0; i < 64; ++i)
                    sink.list_u8.Push(uint8_t(i * t));
                const int mode = round % 3;  // plain, LZHAM, deflate; text on the last round
                const qzpath path((dir + "/t" + std::to_string(t) + ".bin").c_str());
                qz2file writer;
                const bool saved = round == 3 ? qz2file::SaveText(path, {&type, &sink})
                                              : writer.SaveBinary(path, {&type, &sink}, mode, qzstring8u());
                qzkitchen_sink back;
                qz2file reader;
                if (!saved || !reader.LoadFile(path, {&type, &back}, qzstring8u()) ||
                    ObjectChunk(back) != ObjectChunk(sink)) {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    std::filesystem::remove_all(dir);
}

}  // namespace
