/*
 * Checks that ReportError adds one to the error counter the context points at and returns the new
 * value. That value fills the last %u of the message after the given arguments, and the other
 * counters stay at zero. The log goes to a fresh file with tags shown and is read back with times
 * masked.
 */
#include "base/qzreport.h"

#include <gtest/gtest.h>

#include "base/qzlog_tags.h"
#include "tests/support/runtime_logfile.h"

namespace {

TEST(Report, ErrorRaisesTheCallersCounterAndQuotesItsNewValue)
{
    const std::string log = qztest::UseFreshLogFile("report");
    LogSetShowTag(true);
    qzconversion_counters counters;
    counters.errors = 4;
    // The context holds a pointer to counters, so ReportError changes this local object.
    const qzconversion_context context{&counters, 0, nullptr};

    qzlogargs args;
    args.AddText("a.png");
    EXPECT_EQ(ReportError(context, kTagConverter, "(cannot convert image file '%s'. errors=%u)\n", args), 5u);
    EXPECT_EQ(ReportError(context, kTagConverter, "(cannot convert image file '%s'. errors=%u)\n", args), 6u);
    EXPECT_EQ(counters.errors.load(), 6u);
    EXPECT_EQ(counters.textures.load(), 0u);

    const std::string text = qztest::MaskTimes(qztest::ReadText(log));
    EXPECT_NE(text.find("ERROR:  (cannot convert image file 'a.png'. errors=5)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR:  (cannot convert image file 'a.png'. errors=6)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("-nbvx4_cc"), std::string::npos) << text;
}

}  // namespace
