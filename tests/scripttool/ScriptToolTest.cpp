// velora-script as a distributor runs it: the real executable in a folder of its own, its listing,
// messages and exit statuses, its key files and signatures.
#include "cloud/BodyCharset.h"
#include "cloud/HttpClient.h"
#include "cloud/ScriptSignature.h"
#include "cloud/UpdateScript.h"
#include "platform/AnsiCodePage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

// Runs the built velora-script executable as a child process in one temporary folder and judges it
// by what a user sees: exit status, both output streams and the files left behind. Qt Test calls a
// test slot once, or once per row where a slot of the same name with _data fills a table. The tool
// is started through Run(), while ReadFile() and WriteFile() reach the same folder from the test's
// side. The key pairs and the encoded script that initTestCase() puts there are shared by later
// slots. The expected statuses are 0 for success, 1 for a refused or failed job, 2 for wrong
// arguments and 3 for a file that cannot be read or written.
class ScriptToolTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test knows this slot by its name and runs it before the others; if it fails, none of them
    // run, so they may rely on its files.
    void initTestCase();
    void help_data();
    void help();
    void usageErrors_data();
    void usageErrors();
    void check_data();
    void check();
    void keygenKeepsSecretKeyPrivate();
    void keygenReplacesOnlyWhenForced();
    void keygenReplacesLinksNotTheirTargets_data();
    void keygenReplacesLinksNotTheirTargets();
    void onlyRegularFilesWithinTheCeiling_data();
    void onlyRegularFilesWithinTheCeiling();
    void outOfMemoryEndsWithAMessage();
    void signNeedsSecretKey();
    void signThenVerify_data();
    void signThenVerify();
    void outputNeverAnInputOrAProgram_data();
    void outputNeverAnInputOrAProgram();

private:
    // The outcome of one run. The status stays -1 when the tool did not start, crashed or ran out
    // of time, so a comparison with an expected status of 0 to 3 then fails by itself. In the
    // first two and last of these cases the texts stay empty too.
    struct Result {
        int status = -1;
        QString out;
        QString err;
    };
    // `limitBytes`: the address space the tool may take (0: no limit; POSIX only).
    Result Run(const QStringList& arguments, int timeoutMs = 60000, qint64 limitBytes = 0);
    // Gives the test's own path to a file that the tool is told by its bare name: Run() makes the
    // same folder the tool's working directory, so both mean one file.
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QByteArray ReadFile(const QString& name) const;
    void WriteFile(const QString& name, const QByteArray& bytes) const;

    // One folder for the whole test object, removed with it. Files stay from slot to slot and from
    // row to row, so a slot that needs a name to be free or its content to be fresh has to see to
    // that itself.
    QTemporaryDir m_dir;
};

namespace {

// The permission bits of owner, group and others (Qt adds the current user's as a fourth set).
constexpr QFileDevice::Permissions kModeBits =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
    QFileDevice::ExeOther;
// Mode 0600 in Unix terms. Compare it with permissions masked by kModeBits, or the extra set for
// the current user makes them differ.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// A program of the user's, as the system knows one (an execute permission; on Windows its name).
QString ProgramName() {
#ifdef _WIN32
    // Here the extension alone marks a program, so the file's content does not matter.
    return QStringLiteral("tool.exe");
#else
    // The name says nothing here; the test that uses it also has to set the execute permission.
    return QStringLiteral("tool");
#endif
}

// How the system says that a file is missing ("No such file or directory" on Linux).
QString NoSuchFile() {
    // The wording depends on the system, so it is taken from a real failed open instead of being
    // spelled out in the tables. The name is relative to the test's own working directory, not to
    // m_dir.
    QFile missing(QStringLiteral("velora-script-test-no-such-file"));
    return missing.open(QIODevice::ReadOnly) ? QString() : missing.errorString();
}

} // namespace

// Starts the tool, waits for its end and collects status and output. The arguments go over as a
// list without a shell, so names need no quoting and nothing is expanded.
ScriptToolTest::Result ScriptToolTest::Run(const QStringList& arguments, int timeoutMs, qint64 limitBytes) {
    QProcess process;
    // Lets the tables name files without a path, and keeps the messages that quote those names the
    // same on every run.
    process.setWorkingDirectory(m_dir.path());
#ifndef _WIN32
    if (limitBytes > 0) {
        // The modifier runs in the child after the fork and before the tool is loaded, so the
        // limit binds the tool and not the test process. Code here may only make calls that are
        // allowed between fork and exec, which rules out allocating memory.
        process.setChildProcessModifier([limitBytes] {
            // Soft and hard limit are set alike, so an ordinary process cannot raise its limit
            // again.
            const rlimit limit{rlim_t(limitBytes), rlim_t(limitBytes)};
            setrlimit(RLIMIT_AS, &limit);
        });
    }
#else
    Q_UNUSED(limitBytes);
#endif
    process.start(QStringLiteral(VELORA_SCRIPT_EXE), arguments);
    Result result;
    // False on a timeout, and also when the executable could not be started; both return the
    // untouched Result with status -1.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill(); // a hang fails the test, and ends here
        // Collects the killed child before the QProcess goes out of scope; destroying it with a
        // running process draws a warning and another wait.
        process.waitForFinished();
        return result;
    }
    // After a crash the exit code means nothing, so it is not read and the status remains -1.
    if (process.exitStatus() != QProcess::NormalExit)
        return result;
    // Set last of all the checks: a status other than -1 tells that the tool ended by itself.
    result.status = process.exitCode();
    // A Windows console program ends its lines with CR LF.
    result.out = QString::fromUtf8(process.readAllStandardOutput())
                     .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Kept apart from the standard output because the tests also check which of the two streams a
    // text goes to.
    result.err = QString::fromUtf8(process.readAllStandardError())
                     .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

// A file that is missing or cannot be opened gives an empty array, not a failure. A test that must
// tell a missing file from an empty one asks QFileInfo instead.
QByteArray ScriptToolTest::ReadFile(const QString& name) const {
    QFile file(Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content. The checks return from this helper alone: a failure is recorded
// against the running test, but the caller goes on with its next line.
void ScriptToolTest::WriteFile(const QString& name, const QByteArray& bytes) const {
    QFile file(Path(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

void ScriptToolTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Two key pairs and a published script for the signature cases.
    QCOMPARE(Run({"keygen", "-o", "k"}).status, 0);
    // A second, unrelated pair, so that a valid public key which does not belong to the signature
    // can be tried.
    QCOMPARE(Run({"keygen", "-o", "other"}).status, 0);
    // The ä is given as its two UTF-8 bytes, which keeps the file the same whatever encoding the
    // compiler assumes for this source.
    WriteFile(QStringLiteral("published"), "echo one\r\necho zwei \xC3\xA4\r\n");
    QCOMPARE(Run({"encode", "published", "-o", "published.b64"}).status, 0);
}

// Each row pairs a way of asking for help with the exact first line of the answer. The usage lines
// are spelled out in full, so a changed option in the tool's synopsis has to be changed here too.
void ScriptToolTest::help_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");

    const QString tool = QStringLiteral("Usage: velora-script COMMAND [ARGUMENTS]");
    QTest::newRow("--help") << QStringList{"--help"} << tool;
    QTest::newRow("-h") << QStringList{"-h"} << tool;
    QTest::newRow("help") << QStringList{"help"} << tool;
    QTest::newRow("help check") << QStringList{"help", "check"}
                                << "Usage: velora-script check FILE.b64 [--strict] [--max-line N] [--quiet]";
    QTest::newRow("check --help")
        << QStringList{"check", "--help"}
        << "Usage: velora-script check FILE.b64 [--strict] [--max-line N] [--quiet]";
    // Help wins over what else is wrong on the line.
    QTest::newRow("encode -h, no file")
        << QStringList{"encode", "-h"} << "Usage: velora-script encode FILE [-o OUT]";
    QTest::newRow("keygen --help") << QStringList{"keygen", "--help"}
                                   << "Usage: velora-script keygen [-o NAME] [--force]";
    QTest::newRow("sign --help") << QStringList{"sign", "--help"}
                                 << "Usage: velora-script sign FILE.b64 --key NAME.key [-o SIG]";
    QTest::newRow("help verify") << QStringList{"help", "verify"}
                                 << "Usage: velora-script verify FILE.b64 KEY [--sig SIG]";
    // VELORA_VERSION must be a string literal macro, since it is joined to the text before it at
    // compile time.
    QTest::newRow("--version") << QStringList{"--version"} << "velora-script " VELORA_VERSION;
}

// Help that was asked for is a success: status 0, text on the standard output and nothing on the
// error stream. Compare usageErrors(), where the streams are the other way round.
void ScriptToolTest::help() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);

    const Result result = Run(arguments);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QString());
    // Sections are counted from 0, so 0 to 0 is the text before the first line end.
    QCOMPARE(result.out.section(u'\n', 0, 0), firstLine);
    // Fits an 80-column terminal without wrapping.
    for (const QString& line : result.out.split(u'\n'))
        QVERIFY2(line.size() <= 79, qPrintable(line));
}

// The message column holds a part of the error text. The helpOf column names whose help the last
// line points to: the tool's while no valid command is known, the command's from then on.
void ScriptToolTest::usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("helpOf");

    QTest::newRow("no command") << QStringList() << "no command given"
                                << "velora-script";
    QTest::newRow("unknown command") << QStringList{"frob"} << "unknown command 'frob'"
                                     << "velora-script";
    QTest::newRow("unknown option") << QStringList{"--frob"} << "unknown option '--frob'"
                                    << "velora-script";
    QTest::newRow("help of no command") << QStringList{"help", "frob"} << "help: no command 'frob'"
                                        << "velora-script";
    // After a command the option is quoted without its dashes, unlike the '--frob' two rows above,
    // so the two expected texts are not interchangeable.
    QTest::newRow("unknown command option")
        << QStringList{"check", "x.b64", "--frob"} << "unknown option 'frob'"
        << "velora-script check";
    QTest::newRow("missing argument") << QStringList{"check"} << "check: missing argument"
                                      << "velora-script check";
    QTest::newRow("extra argument") << QStringList{"encode", "a", "b"} << "encode: unexpected argument 'b'"
                                    << "velora-script encode";
    QTest::newRow("missing option value") << QStringList{"encode", "a", "-o"} << "missing value after '-o'"
                                          << "velora-script encode";
    // Arguments are judged before any file is read: x.b64 does not exist.
    QTest::newRow("line limit not a number") << QStringList{"check", "x.b64", "--max-line", "ten"}
                                             << "--max-line takes a number of bytes above 0, not 'ten'"
                                             << "velora-script check";
    // Also covers the joined form of the option, where the row before passes the value as an
    // argument of its own.
    QTest::newRow("line limit zero") << QStringList{"check", "x.b64", "--max-line=0"}
                                     << "--max-line takes a number of bytes above 0, not '0'"
                                     << "velora-script check";
    QTest::newRow("sign without key") << QStringList{"sign", "x.b64"} << "sign: --key NAME.key is missing"
                                      << "velora-script sign";
    // A mistyped k.pub: no such file exists, and the dot is not a Base64 character, so the text
    // cannot be a key either. The script x.b64 is missing as well, yet the complaint is about KEY.
    QTest::newRow("KEY neither file nor key")
        << QStringList{"verify", "x.b64", "k.pbu"} << "KEY 'k.pbu' is neither a file nor a Base64 public key"
        << "velora-script verify";
}

// Checks the error text from both ends and in between: the tool's name first, the message
// somewhere after it, the hint last. Nothing may reach the standard output, where a caller might
// take it for a result.
void ScriptToolTest::usageErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(QString, helpOf);

    const Result result = Run(arguments);
    QCOMPARE(result.status, 2);
    QCOMPARE(result.out, QString());
    QVERIFY2(result.err.startsWith(QStringLiteral("velora-script: ")), qPrintable(result.err));
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // With helpOf "velora-script check" the text must end in "Try 'velora-script check --help'."
    // and a line end.
    QVERIFY2(result.err.endsWith(QStringLiteral("Try '%1 --help'.\n").arg(helpOf)), qPrintable(result.err));
}

// Describes the whole outcome of a check for one script: status, numbered listing, summary line
// and the messages on the error stream.
void ScriptToolTest::check_data() {
    QTest::addColumn<QByteArray>("script"); // encoded to s.b64 first; null: no file at all
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("listing");
    QTest::addColumn<QString>("total"); // the last line of the output; empty: none
    QTest::addColumn<QStringList>("messages");

    // Sends 12 bytes: 6 for "echo a" and 6 for "echo ä", since the ä takes one byte in the code
    // page although it is two bytes in this UTF-8 text. The line ends are not counted.
    const QByteArray clean = "echo a\r\necho \xC3\xA4\r\n";
    // No warning, and no progress either: the messages do not go to a terminal.
    QTest::newRow("clean, strict") << clean << QStringList{"--strict"} << 0
                                   << QStringList{"1  echo a", "2  echo ä"}
                                   << "s.b64: 2 command lines, 12 bytes to send; no warnings"
                                   << QStringList();
    // A character without even a best fit in the code page: "?" on Windows as well.
    const QByteArray astray = "mv \xE2\x86\x92\n\nb\n";
    const QStringList astrayMessages{
        "velora-script: warning: line 1 (command 1): '→' (U+2192) arrives as '?'",
        "velora-script: warning: line 2: empty, not sent",
    };
    // 4 bytes for "mv ?" and 1 for "b"; the empty second line is neither a command nor a byte to
    // send.
    const QString astrayTotal = QStringLiteral("s.b64: 2 command lines, 5 bytes to send; 2 warnings");
    QTest::newRow("warnings") << astray << QStringList() << 0 << QStringList{"1  mv ?", "2  b"} << astrayTotal
                              << astrayMessages;
    // Same script, listing and messages as the row before; the option changes only the status,
    // from 0 to 1.
    QTest::newRow("warnings, strict") << astray << QStringList{"--strict"} << 1
                                      << QStringList{"1  mv ?", "2  b"} << astrayTotal << astrayMessages;
    // Quiet leaves out the listing, while the summary and the warnings still appear.
    QTest::newRow("quiet") << astray << QStringList{"-q"} << 0 << QStringList() << astrayTotal
                           << astrayMessages;
    // A line cannot drive the terminal that shows the listing.
    QTest::newRow("control character")
        << QByteArray("a\x1B[2J\n") << QStringList() << 0 << QStringList{"1  a<U+001B>[2J"}
        << "s.b64: 1 command line, 5 bytes to send; 1 warning"
        << QStringList{"velora-script: warning: line 1 (command 1): control "
                       "character U+001B arrives"};
    // The first line has 6 bytes, one above the limit of 5, and the second has 3. A line that is
    // too long is still listed and counted, which gives 9 bytes in total.
    QTest::newRow("own line limit, strict")
        << QByteArray("abcdef\nabc\n") << QStringList{"--max-line=5", "--strict"} << 1
        << QStringList{"1  abcdef", "2  abc"} << "s.b64: 2 command lines, 9 bytes to send; 1 warning"
        << QStringList{"velora-script: warning: line 1 (command 1): 6 bytes, more than 5"};
    // QByteArray("") is empty but not null, so check() does create the file. Written as
    // QByteArray(), this row would turn into the missing file case.
    QTest::newRow("empty file") << QByteArray("") << QStringList() << 1 << QStringList()
                                << "s.b64: 0 command lines, 0 bytes to send; no warnings, 1 error"
                                << QStringList{
                                       "velora-script: error: the file is empty; the program refuses an "
                                       "empty download (\"Cannot download Update!\")"};
    // Progress appears here although the messages go to a pipe, and -q does not silence it. These
    // two lines must be among the messages; others may stand beside them.
    QTest::newRow("progress asked for")
        << clean << QStringList{"--progress", "-q"} << 0 << QStringList()
        << "s.b64: 2 command lines, 12 bytes to send; no warnings"
        << QStringList{"velora-script: reading s.b64: 100%", "velora-script: checking s.b64: 100%"};
    // A null script makes check() skip the encoding, so s.b64 does not exist. The empty total says
    // that no summary line is expected.
    QTest::newRow("no such file") << QByteArray() << QStringList() << 3 << QStringList() << QString()
                                  << QStringList{"velora-script: cannot read s.b64: " + NoSuchFile()};
}

// Encodes the row's script with the tool, checks the result with the tool and takes its output
// apart from the end: final line end, summary, then the listing.
void ScriptToolTest::check() {
    QFETCH(QByteArray, script);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QStringList, listing);
    QFETCH(QString, total);
    QFETCH(QStringList, messages);

    // The file of the row before would otherwise still be there, and the row without a file would
    // find one.
    QFile::remove(Path(QStringLiteral("s.b64")));
    if (!script.isNull()) {
        WriteFile(QStringLiteral("s"), script);
        // Without -o the output is named after the input with .b64 added, which gives the s.b64
        // that is checked next.
        QCOMPARE(Run({"encode", "s"}).status, 0);
    }
    const Result result = Run(QStringList{"check", "s.b64"} + options);
    QCOMPARE(result.status, status);

    // Text that ends in a line end splits into its lines plus an empty last part. Empty output
    // gives just that one empty part, so the next step holds for the missing file as well.
    QStringList out = result.out.split(u'\n');
    QCOMPARE(out.takeLast(), QString()); // every line ends
    // Takes the summary off the list, so that what remains must be the listing and nothing else.
    if (!total.isEmpty())
        QCOMPARE(out.takeLast(), total);
    QCOMPARE(out, listing);
    QStringList err = result.err.split(u'\n', Qt::SkipEmptyParts);
    // Compares whole lines, in no fixed order; a text that is only part of a line does not count
    // as found.
    for (const QString& message : messages)
        QVERIFY2(err.contains(message), qPrintable(result.err));
    // Equal numbers mean that no further message came. Progress lines vary in number, so they are
    // exempt.
    if (!options.contains(QStringLiteral("--progress")))
        QCOMPARE(err.size(), messages.size());

    // Without control characters, the listing is the program's own result, numbered.
    if (!script.isEmpty() && !options.contains(QStringLiteral("-q")) &&
        !result.out.contains(QStringLiteral("<U+"))) {
        // Works the listing out a second time with the library classes, directly on the encoded
        // file, so the tool's display cannot drift from what they decode. Encoding to the code
        // page and back is what turns a → into the ? that the listing shows.
        const QByteArray body = ReadFile(QStringLiteral("s.b64"));
        QStringList expected;
        for (const QString& line : UpdateScript::Split(UpdateScript::Decode(BodyCharset::Decode(body, {}))))
            expected.append(QStringLiteral("%1  %2")
                                .arg(expected.size() + 1)
                                .arg(AnsiCodePage::Decode(AnsiCodePage::Encode(line))));
        // The line number is filled in before the text, so a % sequence inside a script line is
        // not taken for a placeholder.
        QCOMPARE(out, expected);
    }
}

// Makes a pair under a name no other slot uses, so no --force is needed, and checks the files, the
// output and the permissions.
void ScriptToolTest::keygenKeepsSecretKeyPrivate() {
    const Result result = Run({"keygen", "-o", "fresh"});
    QCOMPARE(result.status, 0);
    const QByteArray secretText = ReadFile(QStringLiteral("fresh.key"));
    const auto secretKey = ScriptSignature::ParseBase64(secretText, ScriptSignature::SecretKeyBytes);
    const auto publicKey =
        ScriptSignature::ParseBase64(ReadFile(QStringLiteral("fresh.pub")), ScriptSignature::PublicKeyBytes);
    QVERIFY(secretKey && publicKey);
    // The secret key ends with the bytes of its public key, which allows the match to be checked
    // without signing anything.
    QCOMPARE(secretKey->right(ScriptSignature::PublicKeyBytes), *publicKey); // one pair
    QVERIFY(secretText.endsWith('\n'));

    // The public key is shown, for the scriptkey setting; no part of the secret one is.
    QVERIFY2(result.out.contains(QStringLiteral("scriptkey=") + QString::fromLatin1(publicKey->toBase64())),
             qPrintable(result.out));
    // Looks for the start of the key alone, because its end is the public key and is meant to be
    // shown. 24 bytes make exactly 32 Base64 characters without padding, so they would appear
    // unchanged at the front of the whole key's text.
    QVERIFY(!result.out.contains(QString::fromLatin1(secretKey->left(24).toBase64())));
    QVERIFY(!result.err.contains(QString::fromLatin1(secretKey->left(24).toBase64())));
#ifdef Q_OS_UNIX
    QCOMPARE(QFile::permissions(Path(QStringLiteral("fresh.key"))) & kModeBits, kOwnerOnly);
#endif
}

// Goes through three states of the folder in turn: both files present, the public key alone, then
// both again with --force. Each part builds on the files the one before left.
void ScriptToolTest::keygenReplacesOnlyWhenForced() {
    QCOMPARE(Run({"keygen", "-o", "kept"}).status, 0);
    const QByteArray secret = ReadFile(QStringLiteral("kept.key")),
                     publicKey = ReadFile(QStringLiteral("kept.pub"));

    Result result = Run({"keygen", "-o", "kept"});
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.contains(QStringLiteral("kept.key exists; --force replaces the key pair")),
             qPrintable(result.err));
    // Both files must still hold their old bytes: a refusal that had already replaced one of them
    // would leave two halves that do not match.
    QCOMPARE(ReadFile(QStringLiteral("kept.key")), secret);
    QCOMPARE(ReadFile(QStringLiteral("kept.pub")), publicKey);
    // A public key alone is refused as well: it may be the one a published program checks with.
    QVERIFY(QFile::remove(Path(QStringLiteral("kept.key"))));
    QCOMPARE(Run({"keygen", "-o", "kept"}).status, 1);
    QCOMPARE(ReadFile(QStringLiteral("kept.pub")), publicKey);

    // The replaced key is owner-only again, even where the old file was open to all.
    WriteFile(QStringLiteral("kept.key"), secret);
    // Mode 0644, so the owner-only result below cannot simply be the mode the old file had.
    QVERIFY(QFile::setPermissions(Path(QStringLiteral("kept.key")),
                                  kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QCOMPARE(Run({"keygen", "-o", "kept", "--force"}).status, 0);
    // Both halves must differ from the old pair; a new secret key beside the old public key would
    // make signatures that do not verify.
    QVERIFY(ReadFile(QStringLiteral("kept.key")) != secret);
    QVERIFY(ReadFile(QStringLiteral("kept.pub")) != publicKey);
#ifdef Q_OS_UNIX
    QCOMPARE(QFile::permissions(Path(QStringLiteral("kept.key"))) & kModeBits, kOwnerOnly);
#endif
}

// A link planted at either name is replaced by the new key file; the file it points to is left as
// it was (it may be anyone's that the user can write).
void ScriptToolTest::keygenReplacesLinksNotTheirTargets_data() {
    // The name that is made a link; the other file of the pair does not exist when keygen starts.
    QTest::addColumn<QString>("linked");
    QTest::newRow("public key") << "planted.pub";
    QTest::newRow("secret key") << "planted.key";
}

void ScriptToolTest::keygenReplacesLinksNotTheirTargets() {
#ifndef Q_OS_UNIX
    QSKIP("symbolic links are Unix ones here; Qt makes .lnk files on Windows");
#endif
    QFETCH(QString, linked);
    const QByteArray victim = "the victim's own text\n";
    WriteFile(QStringLiteral("victim"), victim);
    // Clears what the row before left. A link cannot be made under a name that is taken, and a
    // leftover of the other name would change the case.
    QFile::remove(Path(QStringLiteral("planted.key")));
    QFile::remove(Path(QStringLiteral("planted.pub")));
    QVERIFY(QFile::link(Path(QStringLiteral("victim")), Path(linked)));

    // The planted name counts as existing, so without --force the tool would refuse and the link
    // would never be put to the test.
    const Result result = Run({"keygen", "-o", "planted", "--force"});
    QCOMPARE(result.status, 0);
    QCOMPARE(ReadFile(QStringLiteral("victim")), victim);
    const QFileInfo info(Path(linked));
    // Asked separately because isFile() follows links and would be true for a link to the victim
    // as well.
    QVERIFY(!info.isSymLink());
    QVERIFY(info.isFile());
    const auto secretKey = ScriptSignature::ParseBase64(ReadFile(QStringLiteral("planted.key")),
                                                        ScriptSignature::SecretKeyBytes);
    const auto publicKey = ScriptSignature::ParseBase64(ReadFile(QStringLiteral("planted.pub")),
                                                        ScriptSignature::PublicKeyBytes);
    QVERIFY(secretKey && publicKey);
    // The pair must be complete and matching whichever of the two names was the link.
    QCOMPARE(secretKey->right(ScriptSignature::PublicKeyBytes), *publicKey);
}

// Only regular files are read, and none past its ceiling: a device never ends, a FIFO without a
// writer would block the open for good, a folder holds no text.
void ScriptToolTest::onlyRegularFilesWithinTheCeiling_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const QString notRegular = QStringLiteral("not a regular file");
    // The number comes from the default of HttpOptions, so these rows follow when that limit
    // changes.
    const QString overCeiling = QStringLiteral("larger than %1 bytes").arg(HttpOptions{}.maxBodyBytes);
#ifndef _WIN32
    QTest::newRow("check a device") << QStringList{"check", "/dev/zero"} << "/dev/zero: " + notRegular;
    QTest::newRow("encode a device") << QStringList{"encode", "/dev/zero"} << "/dev/zero: " + notRegular;
    QTest::newRow("check a FIFO") << QStringList{"check", "fifo"} << "fifo: " + notRegular;
    QTest::newRow("a FIFO as the key")
        << QStringList{"sign", "published.b64", "--key", "fifo"} << "fifo: " + notRegular;
    QTest::newRow("a FIFO as the signature")
        << QStringList{"verify", "published.b64", "k.pub", "--sig", "fifo"} << "fifo: " + notRegular;
#endif
    // A folder has a message of its own instead of notRegular, and the row stands outside the
    // #ifndef, so the same words are expected on Windows.
    QTest::newRow("check a folder") << QStringList{"check", "folder"} << "folder: Is a directory";
    QTest::newRow("check one byte over") << QStringList{"check", "over.b64"} << "over.b64: " + overCeiling;
    QTest::newRow("encode one byte over") << QStringList{"encode", "over.b64"} << "over.b64: " + overCeiling;
    // The key is a good one, so the size of the script is the only reason left to fail.
    QTest::newRow("sign one byte over")
        << QStringList{"sign", "over.b64", "--key", "k.key"} << "over.b64: " + overCeiling;
}

// Runs once per row, so the setup has to cope with what an earlier row already made.
void ScriptToolTest::onlyRegularFilesWithinTheCeiling() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

#ifndef _WIN32
    // mkfifo fails when the name exists, so the FIFO is made for the first row and kept for the
    // rest.
    if (!QFileInfo::exists(Path(QStringLiteral("fifo"))))
        QCOMPARE(mkfifo(QFile::encodeName(Path(QStringLiteral("fifo"))).constData(), 0600), 0);
#endif
    // mkpath, unlike mkdir, also succeeds when the folder is already there.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder")));
    QFile over(Path(QStringLiteral("over.b64")));
    QVERIFY(over.open(QIODevice::WriteOnly));
    // One byte past the ceiling, the smallest size that must be refused.
    QVERIFY(over.resize(HttpOptions{}.maxBodyBytes + 1)); // sparse: nothing is written
    over.close();

    // 10 seconds instead of the usual 60: a tool that blocks on the FIFO or reads the device
    // without end is killed then, and its status of -1 fails the next line.
    const Result result = Run(arguments, 10000);
    QCOMPARE(result.status, 3);
    QCOMPARE(result.out, QString());
    // The whole error text, so neither a second message nor a usage hint may follow.
    QCOMPARE(result.err, QStringLiteral("velora-script: cannot read ") + message + u'\n');
    // The name that encoding over.b64 without -o would write to; a refused input must not leave an
    // output.
    QVERIFY(!QFileInfo::exists(Path(QStringLiteral("over.b64.b64"))));
}

// What the tool cannot hold in memory ends with a message and a status, never as an abort.
void ScriptToolTest::outOfMemoryEndsWithAMessage() {
#if defined(_WIN32)
    QSKIP("the address space is limited with POSIX calls");
#elif defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than the limit");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // Clang answers through this feature test, GCC through the macro above. The test is nested
    // because a preprocessor without __has_feature could not parse its parentheses in the same
    // condition.
    QSKIP("AddressSanitizer reserves more address space than the limit");
#endif
#endif
    QFile script(Path(QStringLiteral("large")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // 240 MiB, or 251658240 bytes, against an address space of 160 MiB, or 167772160 bytes: the
    // content cannot fit whole, however little else the tool needs.
    QVERIFY(script.resize(qint64(240) << 20)); // within the ceiling, beyond the limit below
    script.close();

    // The usual timeout is written out only because the limit is the parameter after it.
    const Result result = Run({"encode", "large"}, 60000, qint64(160) << 20);
    QCOMPARE(result.status, 1);
    QCOMPARE(result.err, QStringLiteral("velora-script: out of memory\n"));
    // No output may be left under the final name, where it could be taken for a whole one.
    QVERIFY(!QFileInfo::exists(Path(QStringLiteral("large.b64"))));
    QVERIFY(QFile::remove(Path(QStringLiteral("large"))));
}

// Tries two wrong files as the key. A public key gets a hint at the likely mix-up of the two files
// of a pair.
void ScriptToolTest::signNeedsSecretKey() {
    Result result = Run({"sign", "published.b64", "--key", "k.pub"});
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.contains(QStringLiteral("k.pub holds a public key; sign takes the secret key")),
             qPrintable(result.err));
    // A file that is no key at all gets the general message instead; the status is 1 in both
    // cases, since the file could be read.
    result = Run({"sign", "published.b64", "--key", "published.b64"});
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.contains(QStringLiteral("published.b64 holds no secret key")),
             qPrintable(result.err));
}

// A row tells how to sign, what to change afterwards and how to verify. Status 1 stands for a file
// that was read and found wanting, status 3 for one that could not be read.
void ScriptToolTest::signThenVerify_data() {
    QTest::addColumn<QStringList>("signOptions");
    QTest::addColumn<QString>("change"); // what happens between signing and verifying
    QTest::addColumn<QString>("key");    // a file name, or "text" for k.pub's contents
    QTest::addColumn<QStringList>("verifyOptions");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("as signed") << QStringList() << QString() << "k.pub" << QStringList() << 0
                               << "good signature: f.b64 (f.b64.sig, public key ";
    QTest::newRow("key as text") << QStringList() << QString() << "text" << QStringList() << 0
                                 << "good signature";
    // signThenVerify() takes the last sign option as the signature's file name, so a row that adds
    // options must keep the name at the end.
    QTest::newRow("signature elsewhere")
        << QStringList{"-o", "elsewhere.sig"} << QString() << "k.pub" << QStringList{"--sig", "elsewhere.sig"}
        << 0 << "good signature: f.b64 (elsewhere.sig, ";
    QTest::newRow("byte changed") << QStringList() << "flip"
                                  << "k.pub" << QStringList() << 1 << "bad signature";
    QTest::newRow("line end dropped") << QStringList() << "chop"
                                      << "k.pub" << QStringList() << 1 << "bad signature";
    // Nothing is changed here: file and signature fit each other, and the key alone is wrong.
    QTest::newRow("other key") << QStringList() << QString() << "other.pub" << QStringList() << 1
                               << "bad signature";
    QTest::newRow("secret key as KEY") << QStringList() << QString() << "k.key" << QStringList() << 1
                                       << "k.key holds a secret key; verify takes the public key";
    QTest::newRow("signature damaged") << QStringList() << "damage"
                                       << "k.pub" << QStringList() << 1 << "f.b64.sig holds no signature";
    QTest::newRow("signature missing")
        << QStringList() << "remove"
        << "k.pub" << QStringList() << 3 << "cannot read f.b64.sig: " + NoSuchFile();
}

// Signs a fresh copy with the tool, checks the signature with the library, applies the row's
// change and lets the tool verify.
void ScriptToolTest::signThenVerify() {
    QFETCH(QStringList, signOptions);
    QFETCH(QString, change);
    QFETCH(QString, key);
    QFETCH(QStringList, verifyOptions);
    QFETCH(int, status);
    QFETCH(QString, message);

    const QByteArray published = ReadFile(QStringLiteral("published.b64"));
    // Rows before this one may have altered f.b64, so it is written anew from the untouched
    // original.
    WriteFile(QStringLiteral("f.b64"), published);
    const QString sigName = signOptions.isEmpty() ? QStringLiteral("f.b64.sig") : signOptions.last();
    // Without this, a signature left by an earlier row could pass for the one made here.
    QFile::remove(Path(sigName));
    const Result signing = Run(QStringList{"sign", "f.b64", "--key", "k.key"} + signOptions);
    QCOMPARE(signing.status, 0);
    QCOMPARE(signing.err, QString());

    // The signature file holds one line, a signature of the file's exact bytes by k.
    const QByteArray sigText = ReadFile(sigName);
    QVERIFY(sigText.endsWith('\n') && sigText.count('\n') == 1);
    const auto signature = ScriptSignature::ParseBase64(sigText, ScriptSignature::SignatureBytes);
    const auto publicKey =
        ScriptSignature::ParseBase64(ReadFile(QStringLiteral("k.pub")), ScriptSignature::PublicKeyBytes);
    QVERIFY(signature && publicKey);
    // Checked with the original bytes and apart from the tool's verify command, so a fault shared
    // by sign and verify in the tool's own handling of files would show.
    QVERIFY(ScriptSignature::Verify(published, *signature, *publicKey));

    if (change == u"flip") {
        QByteArray changed = published;
        // Flips the lowest bit of the sixth byte; the length stays the same, so the content alone
        // decides.
        changed[5] = char(changed[5] ^ 0x01);
        WriteFile(QStringLiteral("f.b64"), changed);
    } else if (change == u"chop") {
        // Drops the last two bytes. The signature covers the file to its very end, so a missing
        // line end counts as a change.
        WriteFile(QStringLiteral("f.b64"), published.chopped(2));
    } else if (change == u"damage") {
        // 40 Base64 characters are ten whole groups of four and stand for 30 bytes: the text is
        // still well formed but too short for a signature.
        WriteFile(sigName, sigText.left(40) + '\n');
    } else if (change == u"remove") {
        QVERIFY(QFile::remove(Path(sigName)));
    }
    // The line end belongs to the file, not to the key, so it is cut off before the text is passed
    // as an argument.
    const QString keyArgument =
        key == u"text" ? QString::fromLatin1(ReadFile(QStringLiteral("k.pub")).trimmed()) : key;
    const Result result = Run(QStringList{"verify", "f.b64", keyArgument} + verifyOptions);
    QCOMPARE(result.status, status);
    // A good signature is reported on the standard output, while the other outcomes are read from
    // the error stream.
    const QString& said = status == 0 ? result.out : result.err;
    QVERIFY2(said.contains(message), qPrintable(said));
}

// An output never replaces what the command reads (the script, the secret key: lost with it), nor a
// program; the file keeps its bytes.
void ScriptToolTest::outputNeverAnInputOrAProgram_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("kept"); // the file named as the output
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    // The output is spelled differently from the input but means the same file, so comparing the
    // two names as text would not catch it.
    QTest::newRow("encode over its script") << QStringList{"encode", "s.txt", "-o", "./s.txt"} << "s.txt" << 2
                                            << "encode: ./s.txt would overwrite its input s.txt";
    QTest::newRow("sign over its script") << QStringList{"sign", "s.b64", "--key", "mine.key", "-o", "s.b64"}
                                          << "s.b64" << 2 << "sign: s.b64 would overwrite its input s.b64";
    QTest::newRow("sign over its secret key")
        << QStringList{"sign", "s.b64", "--key", "mine.key", "-o", "mine.key"} << "mine.key" << 2
        << "sign: mine.key would overwrite its input mine.key";
    // The output differs from the inputs in these two rows; it is refused for being a program,
    // with status 3 instead of 2.
    const QString tool = ProgramName();
    QTest::newRow("encode into a program")
        << QStringList{"encode", "s.txt", "-o", tool} << tool << 3
        << "cannot write " + tool + ": it is executable (a program is never overwritten)";
    QTest::newRow("sign into a program")
        << QStringList{"sign", "s.b64", "--key", "mine.key", "-o", tool} << tool << 3
        << "cannot write " + tool + ": it is executable (a program is never overwritten)";
}

// Builds all the files anew for each row, so a row in which the tool did overwrite something does
// not spoil the next.
void ScriptToolTest::outputNeverAnInputOrAProgram() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, kept);
    QFETCH(int, status);
    QFETCH(QString, message);
    WriteFile(QStringLiteral("s.txt"), "echo one\n");
    WriteFile(QStringLiteral("s.b64"), ReadFile(QStringLiteral("published.b64")));
    // A copy of the key, so that a tool that does overwrite it leaves k.key intact for the other
    // tests.
    WriteFile(QStringLiteral("mine.key"), ReadFile(QStringLiteral("k.key")));
    QVERIFY(QFile::setPermissions(Path(QStringLiteral("mine.key")), kOwnerOnly));
    WriteFile(ProgramName(), "#!/bin/sh\n");
    // The execute permission is what makes this file a program outside Windows; WriteFile() alone
    // would leave it an ordinary file.
    QVERIFY(QFile::setPermissions(Path(ProgramName()),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Read after the setup and before the run, as the state the file must still have at the end.
    const QByteArray before = ReadFile(kept);

    const Result result = Run(arguments);
    QCOMPARE(result.status, status);
    // Compares the start alone, because an argument error goes on with a hint at the help after
    // its message.
    QVERIFY2(result.err.startsWith(QStringLiteral("velora-script: ") + message), qPrintable(result.err));
    QCOMPARE(ReadFile(kept), before);
}

// Supplies a main() with a QCoreApplication and no GUI. The .moc file is included below because
// the class with Q_OBJECT is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(ScriptToolTest)
#include "ScriptToolTest.moc"
