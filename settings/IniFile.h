// An INI file with the Windows private-profile semantics the program relies on, kept portable: the
// settings file and the activity log both go through it.
#pragma once

#include "platform/VeloraError.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QString>
#include <QStringView>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class FileLock;
class KeptLockFile;
class QFile;

// A write that did not reach the file. The message names the file: "In <full name> kann nicht
// geschrieben werden".
class EIniFileException : public VeloraError {
public:
    using VeloraError::VeloraError;
};

// Nothing is cached: every read opens the file anew and every write replaces it at once (the log's
// appends aside), so other programs may change the file between two calls.
//
// How the text is read (the rules for hand-written lines):
// - a line that starts with "[" and holds a "]" opens a section; its name lies between the "[" and
//   the last "]", blanks around it ignored;
// - a line with "=" in a section is a key: the name before the first "=", the value after it, both
//   without blanks at either end; then a value enclosed in a pair of the same quotation marks (' or ")
//   loses them; a read returns at most 2047 characters;
// - lines that start with ";" are comments; lines before the first section, lines without "=" and
//   lines with an empty key name are never read; all of them are kept on write;
// - names match without regard to letter case; where a key stands twice the first one counts, and a
//   section that stands twice counts as one section in two parts;
// - CR LF, LF or a lone CR ends a line; lines are written back with CR LF.
// How it is written:
// - a new key goes after the last key (or the header) of its section, a new section at the end of
//   the file; an existing key keeps its place and the spelling of its name;
// - CR and LF in a name or value are written as the two characters "\r" and "\n", so a value can
//   never start another key or section; reads do not turn them back (hand-written backslashes, as
//   in Windows paths, must read as they stand);
// - a file that starts with a UTF-16 or UTF-8 byte-order mark is written back in that form, mark
//   included, every other file, and a new one, in the ANSI code page; a UTF-16 file cut inside its
//   last code unit gets a zero byte to complete it, so no byte of it is lost;
// - on POSIX systems no write follows a symbolic link that lies in a folder others may write (like
//   /tmp) and that neither this user nor the folder's owner made: another user would choose the
//   file replaced; the write raises EIniFileException instead.
// A file that several processes write (Options::shared, the activity log): each write holds the
// file's FileLock ("<file>.lock" beside it) from its first read to its last byte, so no write works
// from what another's changed meanwhile. The lock file stays open from the first write to the
// object's end; on POSIX the file an append wrote stays open for the next line too, which first makes
// sure, under the lock, that the name is still no symbolic link and leads to that very file.
// Defaults: an installed copy reads a distributor's file beside its executable for every key the
// user's own file lacks (a key that is there counts, even empty); it is never written.
class TIniFile {
public:
    enum class TextForm { Ansi, Utf16Le, Utf16Be, Utf8 };

    struct Options {
        QString defaultsFileName;  // read for keys this file lacks; empty for none
        bool createFolder = false; // a write first creates the file's missing folders
        // Other processes write the file too: every write holds its lock. One that another writer
        // kept for the whole patience fails with EIniFileException (written without the lock, its
        // line could take another's number or land in the middle of another's); a file system
        // without locks is written as before. The patience outlasts a rewrite of a log of many
        // megabytes on a slow disk, the longest a writer holds the lock. The lock file goes into
        // the file's folder, which must be writable, as for every rewrite.
        bool shared = false;
        std::chrono::milliseconds lockPatience{10000};
    };

    // Remembers the names; no file or folder is opened, read or created.
    explicit TIniFile(const QString& fileName);
    TIniFile(const QString& fileName, Options options);
    ~TIniFile();

    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    QString FileName() const { return m_fileName; }

    // The key's value; else the defaults file's; def when neither file has the key. Never raises.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;

    // Sets the value at once, creating file, section and key as needed (the folder must exist,
    // unless the options say to create it). The key's name must not start with "[" or ";": the
    // line would open a section (with a "]" in the value) or be a comment, as with Windows.
    // Raises EIniFileException when the file cannot be written.
    void WriteString(const QString& section, const QString& key, const QString& value);

    // WriteString of a key the section does not hold yet, made for the activity log: whenever the
    // section is the file's last, the line is appended and nothing before it is written again. Its
    // cost then depends on the line alone when the file still holds, at the end this object's last
    // write left (the same file, where the system tells; the same last bytes), what it left: only
    // what others appended since is read. Whatever else happened to the file (removed, emptied, cut,
    // replaced, the section erased by a second copy) makes it read whole, and a file whose section
    // is not last, or whose last line was cut short (a writer's crash), gets the line through
    // WriteString, which puts it into the section. A missing file is never created by the append
    // itself. A crash may cut the new line short, never an earlier one. The value is given in parts
    // (UTF-16 or Latin-1), joined as it is written, so a line of many megabytes is never copied
    // whole; `piece`, when given, is applied to each piece of text before it is written (a change
    // character by character, such as an escape of control characters, gives the same line as on
    // the whole value). Raises EIniFileException.
    using PieceFilter = std::function<QString(const QString&)>;
    void AppendString(const QString& section, const QString& key, std::initializer_list<QAnyStringView> value,
                      const PieceFilter& piece = {});

    // AppendString with the key's name a number, chosen as the line is written: one more than the
    // highest number among the section's keys and than `after` (a writer's last number, so that its
    // numbers go on rising after another copy erased the section). In a shared file it is chosen
    // under the lock, so writers never take one number twice. Returns it.
    qint64 AppendNumbered(const QString& section, qint64 after, std::initializer_list<QAnyStringView> value,
                          const PieceFilter& piece = {});

    // Removes the section with all its keys. A missing file or section is left as it is. Raises
    // EIniFileException when the file cannot be written.
    void EraseSection(const QString& section);

private:
    // How the file ended after this object's last write.
    struct FileEnd {
        qint64 size = 0;
        QByteArray tail;     // its last bytes, at most a few hundred
        QByteArray identity; // which file it was (device and inode), empty where the system does not say
    };
    // What an append learnt of the open file.
    struct Place {
        TextForm form = TextForm::Ansi;
        FileEnd end;
        bool appendable = false; // the section is last and the last line whole
        qint64 lastNumber = 0;   // the highest number among the section's keys, when appendable
    };

    // Creates the file's folders when the options ask for it; raises EIniFileException when that fails.
    void PrepareFolder() const;
    // The file's lock for one write when the file is shared, else none; raises EIniFileException
    // when it cannot be had. The caller has refused a planted link and tells whether the name may be
    // one. fresh: the write reads the file whole anyway, and a kept lock file that someone removed
    // (with the log's folder) is opened anew; a line appended where this object left the file skips
    // that look, which would cost each line a system call.
    std::unique_ptr<FileLock> Lock(bool mayBeLink, bool fresh);

    // The write of a key, the file read whole and replaced; keyName none for the next number, which
    // is returned (else 0).
    qint64 Write(const QString& sectionName, const std::optional<QString>& keyName, qint64 after,
                 const QString& written);
    void Erase(const QString& sectionName);
    // AppendString's and AppendNumbered's work, the lock held.
    qint64 Append(const QString& section, const std::optional<QString>& key, qint64 after,
                  std::initializer_list<QAnyStringView> value, const PieceFilter& piece);
    // The place from what was appended since this object's last write; none when the file no
    // longer holds what that write left.
    std::optional<Place> PlaceAfterLastWrite(QFile& file, qint64 size, const QByteArray& identity,
                                             const QString& sectionName) const;
    // The place from the whole file; none when it cannot be read.
    std::optional<Place> PlaceInWholeFile(QFile& file, qint64 size, const QByteArray& identity,
                                          const QString& sectionName) const;
#ifndef _WIN32
    // The line appended through the file kept open since this object's last append, under the lock,
    // when the name still leads to that file as it was left; none, nothing written, when not.
    std::optional<qint64> AppendToKept(std::unique_ptr<QFile> file, const QString& sectionName,
                                       const std::optional<QString>& key, qint64 after,
                                       std::initializer_list<QAnyStringView> value, const PieceFilter& piece);
#endif
    // The key's line written at the place, which becomes where this object's last write ended.
    qint64 AppendAt(QFile& file, Place& place, const QString& sectionName, const std::optional<QString>& key,
                    qint64 after, std::initializer_list<QAnyStringView> value, const PieceFilter& piece);
    void WriteLine(QFile& file, FileEnd& end, TextForm form, const QString& keyName,
                   std::initializer_list<QAnyStringView> value, const PieceFilter& piece) const;

    QString m_fileName;
    Options m_options;
    // A shared file's lock file, kept open from the first write on: each line of the log then pays
    // for the lock's calls alone, not for opening and closing its file too.
    std::unique_ptr<KeptLockFile> m_lockFile;
    // POSIX: the file as the last append left it, kept open for the next line, which then needs no
    // open, close or look at the file but one (see AppendToKept); always none on Windows. Until then
    // it keeps an old copy's space on the disk when another writer has renamed a new copy over it.
    std::unique_ptr<QFile> m_keptFile;
    // The section a new key may be appended to, empty until a write has made it the file's last.
    QString m_appendSection;
    TextForm m_appendForm = TextForm::Ansi;
    FileEnd m_end;
    qint64 m_lastNumber = 0; // the highest number among that section's keys then
};
