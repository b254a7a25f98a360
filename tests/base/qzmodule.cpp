/*
 * Tests module startup. InitModules orders a list of modules by ascending Priority and calls each
 * Init in that order. It logs a summary line of name and priority pairs, then an init line that
 * ends with "done". TestModule appends its name to a shared vector when Init runs, so the tests
 * can check the call order, and writes its bracketed name into the log. The Modules fixture sends
 * the log to a fresh file for each test, hides tags and sets the text column, then reads the file
 * back with times masked. Constructing a module adds it to the global list for as long as it
 * lives.
 */
#include "base/qzmodule.h"

#include "tests/support/runtime_logfile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A module that records its start in a shared order list.
class TestModule : public qzmodule {
 public:
    TestModule(const char* name, int priority, int result, std::vector<std::string>* order)
        : name_(name), priority_(priority), result_(result), order_(order)
    {}
    int Init() override
    {
        order_->push_back(name_);
        // The "[name] " text is what appears between "init modules=" and "done" in the expected
        // log, so the bracketed names show the order in which Init ran.
        LogMessage(false, "dummy", "[%s] ", qzlogargs().AddText(name_));
        // A result of -1 makes InitModules log an error for this module, while 0 and 1 log none.
        return result_;
    }
    const char* Name() override { return name_; }
    int Priority() override { return priority_; }

 private:
    const char* name_;
    int priority_;
    int result_;
    std::vector<std::string>* order_;
};

class Modules : public ::testing::Test {
 protected:
    void SetUp() override
    {
        path_ = qztest::UseFreshLogFile("qzmodule");
        LogSetShowTag(false);
        LogSetTextColumn(16);
    }
    // Removes the whole folder that holds the log file, not just the file.
    void TearDown() override { std::filesystem::remove_all(std::filesystem::path(path_).parent_path()); }
    std::string Written() { return qztest::MaskTimes(qztest::ReadText(path_)); }

    std::string path_;
};

TEST_F(Modules, StartInPriorityOrderWithTheStartUpLines)
{
    std::vector<std::string> order;
    TestModule file("qzfile", 4, 1, &order);
    TestModule timer("qzsystimer", 1, 1, &order);
    vecn<qzmodule*> list;
    list.Push(&file);
    list.Push(&timer);
    qzmodule::InitModules(list);
    // The timer runs first at priority 1 although it was pushed second, so the list is ordered by
    // priority, not by insertion.
    EXPECT_EQ(order, (std::vector<std::string>{"qzsystimer", "qzfile"}));
    EXPECT_EQ(Written(), "T:   (2 modules) (qzsystimer,1) (qzfile,4) \n"
                         "T:   init modules=[qzsystimer] [qzfile] done\n");
}

TEST_F(Modules, AFailingModuleDoesNotStopTheOthers)
{
    std::vector<std::string> order;
    TestModule a("a", 3, 1, &order);
    TestModule bad("bad", 1, -1, &order);
    TestModule c("c", 2, 0, &order);
    vecn<qzmodule*> list;
    list.Push(&a);
    list.Push(&bad);
    list.Push(&c);
    qzmodule::InitModules(list);
    // "bad" fails at priority 1, yet "c" and "a" still run; the error text ends the init line and
    // the remaining names go on a new line.
    EXPECT_EQ(order, (std::vector<std::string>{"bad", "c", "a"}));
    EXPECT_EQ(Written(), "T:   (3 modules) (bad,1) (c,2) (a,3) \n"
                         "T:   init modules=[bad] ERROR:  (module init bad failed)\n"
                         "T:   [c] [a] done\n");
}

TEST_F(Modules, AnEmptyListLogsNothing)
{
    vecn<qzmodule*> list;
    qzmodule::InitModules(list);
    // With no modules, neither the summary nor the init line is written, so the log file is never
    // created and ReadText gives its "<missing>" marker.
    EXPECT_EQ(qztest::ReadText(path_), "<missing>");
}

TEST_F(Modules, RegistrationFollowsLifetime)
{
    std::vector<std::string> order;
    vecn<qzmodule*>& global = qzmodule::GetModuleList();
    // Other modules, such as the timer, are already registered, so counts are checked relative to
    // this value.
    const uint64_t before = global.Count();
    {
        TestModule local("local", 9, 1, &order);
        ASSERT_EQ(global.Count(), before + 1);
        EXPECT_EQ(global[global.Count() - 1], &local);
    }
    // Only the destroyed module leaves the list; the timer stays.
    EXPECT_EQ(global.Count(), before);
    bool timer = false;
    for (qzmodule* m : global)
        timer = timer || std::string(m->Name()) == "qzsystimer";
    EXPECT_TRUE(timer);
    TestModule x("x", 1, 1, &order), y("y", 2, 1, &order);
    // The result is -1 when the first module has the lower priority, 1 when it has the higher, and
    // 0 for the same module.
    EXPECT_EQ(qzmodule::ComparePriority(&x, &y), -1);
    EXPECT_EQ(qzmodule::ComparePriority(&y, &x), 1);
    EXPECT_EQ(qzmodule::ComparePriority(&x, &x), 0);
}

}  // namespace
