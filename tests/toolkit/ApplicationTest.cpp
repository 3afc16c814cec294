// The error box's text rule and the handler guard.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Application.h"
#include "Error.h"
#include "ErrorBoxes.h"

namespace {

TEST(Application, FinalPeriodWhenTheLastCharacterComesAfterThePeriod) {
    const struct {
        const char* message;
        const char* shown;
    } rows[] = {
        {"Unable to write to Ostrel.ini", "Unable to write to Ostrel.ini."},
        {"'' is not a valid integer value", "'' is not a valid integer value."},
        {"'12a' is not a valid integer value", "'12a' is not a valid integer value."},
        {"ends in a digit 7", "ends in a digit 7."},
        {"already.", "already."},
        {"bang!", "bang!"},
        {"paren)", "paren)"},
        {"slash/", "slash/."},  // '/' comes after '.'
        {"Канал", "Канал."},
        {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        EXPECT_EQ(Application::boxText(QString::fromUtf8(row.message)),
                  QString::fromUtf8(row.shown));
    }
}

TEST(Application, GuardShowsTheErrorOnceWithTheProgramsNameAsTitle) {
    const ErrorBoxes boxes;
    int reached = 0;
    Application::guarded([&] {
        ++reached;
        Application::guarded([&] {
            ++reached;
            throw PlatformError("Invalid input value.  Use escape key to abandon changes");
        });
        ++reached;  // not reached: the inner error abandons the whole event
    });
    Application::guarded([&] { ++reached; });  // the guard is usable again afterwards
    EXPECT_EQ(reached, 3);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.titles[0], QStringLiteral("dravok_toolkit_tests"));
    EXPECT_EQ(boxes.shown[0],
              QStringLiteral("Invalid input value.  Use escape key to abandon changes."));
}

// A programming error is not the operator's to dismiss: the program ends, saying why.
TEST(ApplicationDeathTest, GuardEndsTheProgramOnAnErrorThatIsNotThePlatforms) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Application::guarded([] { throw std::logic_error("mask 'x;9' has no places"); }),
                 "dravok: internal error: mask 'x;9' has no places");
}

}  // namespace
