// The error box's text rule and the handler guard.
#include <gtest/gtest.h>

#include "Application.h"
#include "Error.h"

namespace {

// A period is added only when the last character sorts after '.' (0x2E). So 'i' and '7' (0x37) get
// one, and so does '/' (0x2F), while '!' (0x21), ')' (0x29) and '.' itself do not. Empty text
// stays empty.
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
        // Decoded from UTF-8 first, so "Канал" is judged by its last letter and not by a trailing
        // byte.
        EXPECT_EQ(Application::boxText(QString::fromUtf8(row.message)),
                  QString::fromUtf8(row.shown));
    }
}

TEST(Application, GuardShowsTheErrorOnceWithTheProgramsNameAsTitle) {
    std::vector<std::pair<QString, QString>> boxes;
    Application::setErrorBox(
        [&](const QString& title, const QString& text) { boxes.emplace_back(title, text); });
    // Counts 1 in the outer handler, 2 in the inner one and 3 in the separate call below; an outer
    // handler that resumed after the error would make it 4.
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
    // Stops here on a mismatch, since boxes[0] is read next.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("dravok_toolkit_tests"));
    EXPECT_EQ(boxes[0].second,
              QStringLiteral("Invalid input value.  Use escape key to abandon changes."));
    // The installed function refers to the local vector, so it must not outlive this test.
    Application::setErrorBox(nullptr);
}

}  // namespace
