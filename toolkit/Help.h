// The help engine stand-in. The program names its help file by a fixed Windows path; here
// "C:\WINDOWS\" stands for the Windows directory of the profile functions
// ($XDG_CONFIG_HOME/dravok), the rest of the path is matched without regard to case, and
// backslashes separate its parts. If that file exists and is a document we can show (HTML or
// plain text), it is shown; otherwise the help shipped with the program is shown, opened at its
// contents page, in a help window of our own. HELP_QUIT closes that window. A screen reader reads
// the help as a document: its text from a caret the keyboard moves, its headings, paragraphs,
// lists and tables as parts of it.
#pragma once

#include <QString>

class QWidget;

namespace Help {

// WinHelp commands used by the program.
inline constexpr unsigned HELP_QUIT = 2;
inline constexpr unsigned HELP_CONTENTS = 3;

// The application's help file (the path as the program names it).
void setHelpFile(const QString& windowsPath);
QString helpFile();

// The local file a Windows path leads to, or an empty string when there is none.
QString mapWindowsPath(const QString& windowsPath);

// The help document shipped with the program: installed under share/dravok/, or beside the
// binary in the build tree.
QString shippedHelp();

// Asks the help engine to act on `file` on behalf of `owner`. Returns false when it could not.
bool winHelp(QWidget* owner, const QString& file, unsigned command, unsigned long data);

// The help window currently shown, if any (for tests).
QWidget* helpWindow();

}  // namespace Help
