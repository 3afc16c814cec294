// The help engine stand-in: the fixed Windows path mapped into the configuration directory,
// documents we can show, and the shipped help for everything else.
#include <gtest/gtest.h>

#include <QTextBrowser>
#include <filesystem>
#include <fstream>

#include "ErrorBoxes.h"
#include "Help.h"
#include "TempConfig.h"

namespace {

const QString HelpPath = QStringLiteral("C:\\WINDOWS\\Рабочий стол\\DRAVOK\\DRAVOK.HLP");

class HelpEngine : public ::testing::Test {
  protected:
    // A file at the help path, spelt in other cases as a user might have made it.
    std::filesystem::path place(const std::string& content) {
        const auto dir = config.dir() / "рабочий Стол" / "Dravok";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "dravok.hlp", std::ios::binary) << content;
        return dir / "dravok.hlp";
    }
    QString shownText() {
        QWidget* w = Help::helpWindow();
        if (w == nullptr || !w->isVisible())
            return {};
        auto* browser = w->findChild<QTextBrowser*>();
        return browser ? browser->toPlainText() : QString();
    }
    void TearDown() override { Help::winHelp(nullptr, HelpPath, Help::HELP_QUIT, 0); }

    TempConfig config;
    ErrorBoxes boxes;
};

TEST_F(HelpEngine, MapsTheWindowsPathCaseInsensitively) {
    EXPECT_EQ(Help::mapWindowsPath(HelpPath), QString());  // nothing there yet
    const auto file = place("notes");
    EXPECT_EQ(Help::mapWindowsPath(HelpPath), QString::fromStdString(file.string()));
    EXPECT_EQ(Help::mapWindowsPath(QStringLiteral("c:\\windows\\РАБОЧИЙ СТОЛ\\dravok\\Dravok.Hlp")),
              QString::fromStdString(file.string()));
    // A path must not climb out of the Windows directory.
    EXPECT_EQ(Help::mapWindowsPath(QStringLiteral("C:\\WINDOWS\\..\\dravok\\Ostrel.ini")),
              QString());
    EXPECT_EQ(Help::mapWindowsPath(QStringLiteral("D:\\WINDOWS\\Рабочий стол\\DRAVOK\\DRAVOK.HLP")),
              QString());
}

TEST_F(HelpEngine, ShowsAReadableDocumentAtTheFixedPathAndQuitCloses) {
    place("<html><body><h1>Net on Tuesday</h1></body></html>");
    EXPECT_TRUE(Help::winHelp(nullptr, HelpPath, Help::HELP_CONTENTS, 0));
    EXPECT_TRUE(shownText().contains("Net on Tuesday"));
    EXPECT_TRUE(Help::winHelp(nullptr, HelpPath, Help::HELP_QUIT, 0));
    EXPECT_EQ(Help::helpWindow(), nullptr);
}

TEST_F(HelpEngine, ShowsTheShippedHelpWhenTheFileIsMissingOrAWindowsHelpFile) {
    for (bool realHlp : {false, true}) {
        SCOPED_TRACE(realHlp ? "WinHelp file" : "missing");
        if (realHlp)
            place(std::string("\x3F\x5F\x03\x00\x00\x00\x00\x00", 8));
        EXPECT_TRUE(Help::winHelp(nullptr, HelpPath, Help::HELP_CONTENTS, 0));
        EXPECT_TRUE(shownText().contains("PUSH TO TALK"));
    }
    EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
