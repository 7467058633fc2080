// What the device receives from a published (Base64) update script, found with the program's own
// decoding, splitting and code page, and what in the file goes astray on the way.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

namespace ScriptCheck {

// A command line is a command for the device's shell; one this long is most likely several lines
// run together (a script saved with CR-only line ends) or not a script at all.
constexpr qsizetype DefaultMaxLineBytes = 1024;
// A broken file can give a finding for every character; a screenful of each kind tells enough.
constexpr qsizetype DefaultMaxFindingsPerKind = 100;

enum class Kind {
    // Errors: the program cannot carry the script to the device at all.
    EmptyFile,    // the program refuses an empty download
    FileTooLarge, // over the program's download ceiling
    NoCommands,   // nothing to push: the transfer fails
    // Warnings: the device receives something other than the file seems to say.
    Base64,         // a character that is not Base64, padding before the end, a broken last group
    Utf8,           // bytes that are not UTF-8 (U+FFFD in the decoded text)
    Changed,        // a character the code page lacks arrives as another
    Control,        // a control character other than TAB arrives
    Dropped,        // an empty line or one of only CRs is not sent
    CarriageReturn, // a CR inside a line is dropped
    TooLong,        // a line longer than the limit, in bytes as sent
};
constexpr int KindCount = int(Kind::TooLong) + 1;

bool IsError(Kind kind);

// The characters a Control finding names: C0 and C1 controls and DEL; TAB is one a command may want.
bool IsControl(char32_t c);

struct Finding {
    Kind kind = Kind::EmptyFile;
    // 1-based line of the script text (for Base64: of the file), 0 for the whole file.
    qsizetype line = 0;
    qsizetype column = 0;  // Base64 only: 1-based byte in the file's line
    qsizetype command = 0; // 1-based number of the command line sent, 0 for a line not sent
    char32_t character = 0;
    QString arrived;     // Changed: what arrives in the character's place
    qsizetype count = 1; // times on that line (Changed, Control, Utf8, CarriageReturn); bytes (TooLong)
    QString message;     // for the user, without the file's name
};

struct Options {
    qsizetype maxLineBytes = DefaultMaxLineBytes;
    qsizetype maxFindingsPerKind = DefaultMaxFindingsPerKind;
    // Called now and then while the lines are checked.
    std::function<void(qint64 done, qint64 total)> progress;
};

struct Report {
    QStringList commands;                      // each command line as it arrives, in the order sent
    QList<qsizetype> commandLines;             // the script line of each
    qint64 bytesSent = 0;                      // the command lines' bytes in the code page
    QList<Finding> findings;                   // in file order; at most maxFindingsPerKind of each kind
    std::array<qsizetype, KindCount> counts{}; // every finding of each kind, kept or not

    qsizetype Count(Kind kind) const { return counts[size_t(kind)]; }
    qsizetype ErrorCount() const;
    qsizetype WarningCount() const;
};

// The file's bytes taken as an HTTP body without charset, as the program would download them.
Report Check(const QByteArray& body, const Options& options = {});

} // namespace ScriptCheck
