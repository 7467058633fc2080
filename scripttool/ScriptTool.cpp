/*
 * Runs a command-line tool that writes scripts as Base64, checks such files, makes key pairs,
 * signs and verifies. Run hands the arguments to Dispatch, which answers help and version requests
 * itself or finds the command in the table of Commands, parses the rest into Arguments and calls
 * the command's function. The same table feeds the help text and the parser, so an option is
 * declared in one place. A command returns an exit status or throws, and Run turns the exception's
 * type into a message and a status. Results go to console.out, warnings and errors to console.err.
 */
#include "scripttool/ScriptTool.h"

#include "cloud/HttpClient.h"
#include "cloud/ScriptSignature.h"
#include "platform/OutputFile.h"
#include "scripttool/Progress.h"
#include "scripttool/ScriptBase64.h"
#include "scripttool/ScriptCheck.h"
#include "scripttool/ToolFiles.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>

namespace ScriptTool {

namespace {

// Starts the messages on the error stream and also stands in for the program name that the parser
// expects as its first list element.
const QString kTool = QStringLiteral("velora-script");

// A usage error: the message, then where help is.
class UsageError : public VeloraError {
public:
    // The command decides which help Run points to; an empty one means the mistake came before a
    // command was recognised, so the tool's own help is named.
    UsageError(const QString& message, const QString& command) : VeloraError(message), m_command(command) {}
    QString Command() const { return m_command; }

private:
    QString m_command;
};

// A refusal or a failed check, said on the message stream; exit status 1.
class Refusal : public VeloraError {
public:
    using VeloraError::VeloraError;
};

// Only a count of exactly 1 takes the singular: 1 gives "1 byte", 0 gives "0 bytes".
QString Plural(qint64 count, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// A warning leaves the exit status alone, and the calling command goes on. Qt::endl flushes the
// error stream, so the warning is out before anything printed next.
void Warn(Console& console, const QString& message) {
    console.out.flush(); // keeps the order of both streams on one terminal
    console.err << kTool << ": warning: " << message << Qt::endl;
}

// Options and arguments of one command, parsed.
class Arguments {
public:
    // Throws UsageError unless the options parse and the number of positional arguments is exactly
    // the one given. The one exception is a request for help, which returns before the count is
    // checked, so the caller must ask WantsHelp before it reads a positional argument.
    Arguments(const QString& command, const QStringList& arguments, const QList<QCommandLineOption>& options,
              qsizetype positionals) {
        // Lets options follow the file name, as in "check FILE.b64 --strict"; otherwise --strict
        // would count as a second positional argument.
        m_parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
        m_parser.addOption(CommandHelp::HelpOption().ParserOption());
        m_parser.addOptions(options);
        // parse reports a mistake by returning false, where process would print a message and end
        // the program itself, past Run's handling. It skips the first element as the program's
        // name, so without kTool there the first real argument would be lost.
        if (!m_parser.parse(QStringList{kTool} + arguments)) {
            // Qt's texts read "Unknown option 'x'."; ours are lower case without the stop.
            QString text = m_parser.errorText();
            // "Unknown option 'x'." becomes "unknown option 'x'". The emptiness test that follows
            // keeps text[0] from reaching into an empty string.
            if (text.endsWith(u'.'))
                text.chop(1);
            if (!text.isEmpty())
                text[0] = text[0].toLower();
            throw UsageError(text, command);
        }
        // Must come before the count, so that "encode --help" shows the help instead of
        // complaining about a missing FILE.
        if (IsSet(QStringLiteral("help")))
            return;
        const QStringList given = m_parser.positionalArguments();
        if (given.size() < positionals)
            throw UsageError(QStringLiteral("%1: missing argument").arg(command), command);
        // The expected count is also the index of the first argument too many: with 1 expected and
        // "a b" given, given[1] names b.
        if (given.size() > positionals)
            throw UsageError(QStringLiteral("%1: unexpected argument '%2'").arg(command, given[positionals]),
                             command);
    }

    bool WantsHelp() const { return IsSet(QStringLiteral("help")); }
    bool IsSet(const QString& name) const { return m_parser.isSet(name); }
    QString Value(const QString& name) const { return m_parser.value(name); }
    // The index must be below the count the constructor checked, since at() does no recovery from
    // a bad one. After a request for help nothing was checked, so no index is certain to exist.
    QString Positional(qsizetype index) const { return m_parser.positionalArguments().at(index); }

private:
    QCommandLineParser m_parser;
};

// A script, or its Base64 form, as large as the program downloads at the most: it neither fetches
// nor signs nor checks anything larger, and nothing larger is held in memory.
QByteArray ReadScript(const QString& path, Progress& progress) {
    // The limit is read from a default HttpOptions, not repeated here, so a change of the default
    // download ceiling applies to the tool as well.
    return ToolFiles::Read(path, HttpOptions{}.maxBodyBytes, &progress);
}

// An output that is the command's own input (the script, the secret key) would be lost to it:
// refused before anything is read. Whether it can be written at all (never over a program, for one)
// the write asks, by OutputFile's rule.
void CheckOutput(const QString& command, const QString& output, const QStringList& inputs) {
    // One match is enough to refuse. Sign passes both the script and the key file, so its
    // signature can replace neither. The refusal counts as wrong usage, not as a file error.
    for (const QString& input : inputs)
        if (OutputFile::SameFile(output, input))
            throw UsageError(
                QStringLiteral("%1: %2 would overwrite its input %3").arg(command, output, input), command);
}

// Checks the output name first, then reads, warns, encodes and writes. None of the warnings stops
// the write; only an exception does, so a script with warnings still gives a Base64 file and
// ExitOk.
int Encode(const Arguments& arguments, Console& console) {
    const QString input = arguments.Positional(0);
    const QString output = arguments.IsSet(QStringLiteral("output"))
                               ? arguments.Value(QStringLiteral("output"))
                               : input + QStringLiteral(".b64");
    CheckOutput(QStringLiteral("encode"), output, {input});
    Progress progress(console, arguments.IsSet(QStringLiteral("progress")), ToolFiles::Size(input));
    const QByteArray script = ReadScript(input, progress);

    // The bytes go out as they are; these only warn of what the device would not receive as meant.
    if (script.isEmpty())
        Warn(console, QStringLiteral("%1 is empty; the program refuses an empty download").arg(input));
    // Looked for in the raw bytes because the UTF-8 decoder below drops a leading byte-order mark
    // by default, so the decoded text would no longer show it.
    if (script.startsWith("\xEF\xBB\xBF"))
        Warn(console, QStringLiteral("%1 starts with a byte-order mark, which reaches the device as a stray "
                                     "'?'; save it as UTF-8 without one")
                          .arg(input));
    // Stateless makes a sequence cut off at the end of the file an error. Without it the decoder
    // would keep the bytes and wait for more: a file ending in E2 82, the first two bytes of a
    // three-byte character, would pass unnoticed.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode only returns an object that converts when it is assigned to a string. hasError has to
    // be asked after this line, and the string is needed even though its text is not used.
    const QString decoded = utf8.decode(script); // the decoder runs in this conversion
    if (utf8.hasError())
        Warn(console,
             QStringLiteral("%1 is not UTF-8 text; 'velora-script check %2' names the lines concerned")
                 .arg(input, output));

    const QByteArray encoded = ScriptBase64::Encode(script);
    const qint64 ceiling = HttpOptions{}.maxBodyBytes;
    // ReadScript limits the script, but the download is the encoded file, which is larger: 57
    // bytes become 76 characters plus CR LF, 78 bytes in all. A script of 200 MiB is read without
    // complaint and comes out at about 274 MiB, over the 256 MiB ceiling.
    if (encoded.size() > ceiling)
        Warn(console, QStringLiteral("%1 holds %2 bytes, more than the program downloads (%3 bytes)")
                          .arg(output)
                          .arg(encoded.size())
                          .arg(ceiling));
    ToolFiles::Write(output, encoded);
    const qsizetype lines = encoded.count('\n');
    console.out << output << ": " << Plural(script.size(), QStringLiteral("byte"), QStringLiteral("bytes"))
                << " of script as " << Plural(lines, QStringLiteral("line"), QStringLiteral("lines"))
                << " of Base64\n";
    return ExitOk;
}

// A text for the listing: control characters as <U+XXXX>, so a line cannot drive the terminal.
QString WithControlsNamed(const QString& line) {
    // The usual line holds no control character and is returned as it is, without being rebuilt.
    if (std::none_of(line.begin(), line.end(), [](QChar c) { return ScriptCheck::IsControl(c.unicode()); }))
        return line;
    QString shown;
    // Goes by UTF-16 units, not whole characters. That is enough, since the controls all fit in
    // one unit, and the two halves of a surrogate pair are no controls and are copied in order.
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        // Four hexadecimal digits, filled with zeros: an escape character, 0x1B, is shown as
        // <U+001B>. toUpper is there for the digits, which arg writes in lower case. A TAB is no
        // control by IsControl's rule and stays as it is.
        if (ScriptCheck::IsControl(u))
            shown += QStringLiteral("<U+%1>").arg(uint(u), 4, 16, QLatin1Char('0')).toUpper();
        else
            shown += c;
    }
    return shown;
}

// Gives the words for the line that counts findings left out, as in "150 more control characters
// not shown", hence the plural throughout.
QString KindNoun(ScriptCheck::Kind kind) {
    using ScriptCheck::Kind;
    switch (kind) {
    case Kind::Base64:
        return QStringLiteral("Base64 findings");
    case Kind::Utf8:
        return QStringLiteral("lines with bytes that are not UTF-8");
    case Kind::Changed:
        return QStringLiteral("characters arriving changed");
    case Kind::Control:
        return QStringLiteral("control characters");
    case Kind::Dropped:
        return QStringLiteral("lines not sent");
    case Kind::CarriageReturn:
        return QStringLiteral("lines with a CR inside");
    case Kind::TooLong:
        return QStringLiteral("over-long lines");
    // Takes the error kinds EmptyFile, FileTooLarge and NoCommands, and any kind added later
    // without words of its own.
    default:
        return QStringLiteral("findings");
    }
}

// Reads the file, lets ScriptCheck do the analysis and prints the outcome in three parts: the
// numbered listing, the findings, and a total. An error in the report always gives ExitFailed, a
// warning only with --strict.
int Check(const Arguments& arguments, Console& console) {
    const QString input = arguments.Positional(0);
    ScriptCheck::Options options;
    if (arguments.IsSet(QStringLiteral("max-line"))) {
        const QString value = arguments.Value(QStringLiteral("max-line"));
        bool ok = false;
        // ok turns false for an empty text, for "12k" and for a number too large for the type; 0
        // and negative numbers convert but are refused by the second test. Without the option the
        // default of ScriptCheck::Options stays.
        const qlonglong limit = value.toLongLong(&ok);
        if (!ok || limit <= 0)
            throw UsageError(
                QStringLiteral("check: --max-line takes a number of bytes above 0, not '%1'").arg(value),
                QStringLiteral("check"));
        options.maxLineBytes = qsizetype(limit);
    }
    Progress progress(console, arguments.IsSet(QStringLiteral("progress")), ToolFiles::Size(input));
    const QByteArray body = ReadScript(input, progress);
    // The callback is set only when progress is shown; otherwise options.progress stays empty. It
    // refers to the local progress object, so it must not be called once this function has
    // returned.
    if (progress.Shown()) {
        progress.Begin(QStringLiteral("checking %1").arg(input));
        options.progress = [&progress](qint64 done, qint64 total) { progress.Update(done, total); };
    }
    const ScriptCheck::Report report = ScriptCheck::Check(body, options);
    progress.End();

    if (!arguments.IsSet(QStringLiteral("quiet"))) {
        // The digits of the highest number set the column's width: with 120 commands it is 3, so
        // command 7 is padded with two spaces and the texts line up.
        const int width = int(QString::number(report.commands.size()).size());
        for (qsizetype i = 0; i < report.commands.size(); ++i)
            console.out << QStringLiteral("%1  ").arg(i + 1, width) << WithControlsNamed(report.commands[i])
                        << '\n';
    }
    // The findings go to the other stream; flushing here puts the listing before them on a
    // terminal.
    console.out.flush();

    // Counts the findings printed of each kind, indexed by the kind's value. The braces start the
    // counts at 0, and KindCount follows the last enumerator, so a kind added after TooLong needs
    // KindCount changed too.
    std::array<qsizetype, ScriptCheck::KindCount> shown{};
    for (const ScriptCheck::Finding& finding : report.findings) {
        ++shown[size_t(finding.kind)];
        console.err << kTool << (ScriptCheck::IsError(finding.kind) ? ": error: " : ": warning: ")
                    << finding.message << '\n';
    }
    for (int k = 0; k < ScriptCheck::KindCount; ++k) {
        // counts holds every finding, report.findings only those kept under the limit per kind.
        // With 250 changed characters and 100 kept, 150 are reported as not shown; with none left
        // out the line is omitted.
        const qsizetype hidden = report.counts[size_t(k)] - shown[size_t(k)];
        if (hidden > 0)
            console.err << kTool << ": warning: " << hidden << " more " << KindNoun(ScriptCheck::Kind(k))
                        << " not shown\n";
    }
    console.err.flush();

    // Taken from the full counts, not from the findings printed, so the total and the exit status
    // do not depend on the limit. The total line is printed with --quiet as well.
    const qsizetype warnings = report.WarningCount(), errors = report.ErrorCount();
    console.out << input << ": "
                << Plural(report.commands.size(), QStringLiteral("command line"),
                          QStringLiteral("command lines"))
                << ", " << Plural(report.bytesSent, QStringLiteral("byte"), QStringLiteral("bytes"))
                << " to send; "
                << (warnings ? Plural(warnings, QStringLiteral("warning"), QStringLiteral("warnings"))
                             : QStringLiteral("no warnings"));
    if (errors)
        console.out << ", " << Plural(errors, QStringLiteral("error"), QStringLiteral("errors"));
    console.out << '\n';
    console.out.flush();
    if (errors || (warnings && arguments.IsSet(QStringLiteral("strict"))))
        return ExitFailed;
    return ExitOk;
}

// Works in an order that puts off the loss of old keys: both names are checked, the new pair is
// made in memory, and only then are old files removed and new ones written, the secret key first.
int Keygen(const Arguments& arguments, Console& console) {
    const QString name = arguments.IsSet(QStringLiteral("output")) ? arguments.Value(QStringLiteral("output"))
                                                                   : QStringLiteral("scriptkey");
    // An empty name would give files called ".key" and ".pub".
    if (name.isEmpty())
        throw UsageError(QStringLiteral("keygen: -o takes a name"), QStringLiteral("keygen"));
    const QString secretPath = name + QStringLiteral(".key"), publicPath = name + QStringLiteral(".pub");
    const bool force = arguments.IsSet(QStringLiteral("force"));
    for (const QString& path : {secretPath, publicPath}) {
        const QFileInfo info(path);
        // exists follows a symbolic link and is false when the target is missing, so the link
        // itself is asked for too. Both paths are tested before anything is changed: an existing
        // .pub alone is enough to refuse.
        if (!force && (info.exists() || info.isSymLink()))
            throw Refusal(
                QStringLiteral("%1 exists; --force replaces the key pair (the old secret key is then lost)")
                    .arg(path));
    }

    // Made before the removal below, so that if this throws, the old key files are still in place.
    const ScriptSignature::KeyPair pair = ScriptSignature::GenerateKeyPair();
    // Removed, not overwritten: a new file gets its mode at creation, whatever the old had, and a
    // symbolic link is replaced itself, never written through (its target may be anyone's file).
    for (const QString& path : {secretPath, publicPath}) {
        if (force && (QFileInfo::exists(path) || QFileInfo(path).isSymLink())) {
            QFile old(path);
            // Thrown as a FileError, so Run ends with ExitFile and not with the ExitFailed of a
            // refusal; no new key has been written by then.
            if (!old.remove())
                throw FileError(QStringLiteral("cannot replace %1: %2").arg(path, old.errorString()));
        }
    }
    // The mode is 0600 for the secret key and, below, 0644 for the public one. It is handed over
    // with the creation, not set afterwards, so that the secret key is not readable by others in
    // between.
    ToolFiles::WriteNew(secretPath, ScriptSignature::ToText(pair.secretKey),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Only the second write is guarded: if the first throws, there is no finished pair to undo.
    // The error is thrown on after the clean-up, so Run still reports why the public key could not
    // be written.
    try {
        ToolFiles::WriteNew(publicPath, ScriptSignature::ToText(pair.publicKey),
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                QFileDevice::ReadOther);
    } catch (const FileError&) {
        QFile::remove(secretPath); // a secret key without its public half helps no one
        throw;
    }
    const QString publicKey = QString::fromLatin1(pair.publicKey.toBase64());
    console.out << "public key: " << publicKey << '\n'
                << "secret key written to " << secretPath
                << " (readable by you only; keep it off the update server)\n"
                << "public key written to " << publicPath << '\n'
                << "the program checks signatures with the setting scriptkey=" << publicKey << '\n';
    return ExitOk;
}

// Keys and signatures are one short line, so their limit is far below a script's and no progress
// is passed. Naming a large file by mistake is refused instead of read in.
QByteArray ReadKeyOrSignature(const QString& path) {
    return ToolFiles::Read(path, ScriptSignature::MaxSignatureFileBytes);
}

// Settles everything about the key before the script is read, so a wrong key file is reported
// without waiting for a large input. The signature covers the file's bytes as read, with no
// decoding and no change of line ends.
int Sign(const Arguments& arguments, Console& console) {
    const QString input = arguments.Positional(0);
    // The parser knows --key only as an option, and options may be left out, so its presence has
    // to be asked for here.
    if (!arguments.IsSet(QStringLiteral("key")))
        throw UsageError(QStringLiteral("sign: --key NAME.key is missing"), QStringLiteral("sign"));
    const QString keyPath = arguments.Value(QStringLiteral("key"));
    const QString output = arguments.IsSet(QStringLiteral("output"))
                               ? arguments.Value(QStringLiteral("output"))
                               : input + QStringLiteral(".sig");
    CheckOutput(QStringLiteral("sign"), output, {input, keyPath});

    const QByteArray keyText = ReadKeyOrSignature(keyPath);
    // ParseBase64 is given the size the key must have. libsodium's Ed25519 secret key is 64 bytes
    // and its public key 32, so the size tells the two apart.
    const std::optional<QByteArray> secretKey =
        ScriptSignature::ParseBase64(keyText, ScriptSignature::SecretKeyBytes);
    if (!secretKey) {
        // Serves the message only: the user most likely named NAME.pub in place of NAME.key. Both
        // branches refuse.
        if (ScriptSignature::ParseBase64(keyText, ScriptSignature::PublicKeyBytes))
            throw Refusal(
                QStringLiteral("%1 holds a public key; sign takes the secret key (NAME.key)").arg(keyPath));
        throw Refusal(QStringLiteral("%1 holds no secret key").arg(keyPath));
    }
#ifdef Q_OS_UNIX
    // Any one of the four rights is enough: a key file with mode 0644 gives the warning, one with
    // 0600 does not. Signing goes on either way. It is limited to Unix, where these rights are the
    // file's mode and chmod exists.
    if (QFileInfo(keyPath).permissions() &
        (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther))
        Warn(console,
             QStringLiteral("%1 is open to other users; 'chmod 600 %1' keeps it yours").arg(keyPath));
#endif

    Progress progress(console, arguments.IsSet(QStringLiteral("progress")), ToolFiles::Size(input));
    const QByteArray message = ReadScript(input, progress);
    const QByteArray signature = ScriptSignature::Sign(message, *secretKey);
    // libsodium's secret key carries its public half; a damaged file signs what nothing verifies.
    const QByteArray publicKey = secretKey->right(ScriptSignature::PublicKeyBytes);
    // Comes before the write, so a damaged key leaves no new signature file behind, and one from
    // an earlier run stays as it was.
    if (!ScriptSignature::Verify(message, signature, publicKey))
        throw Refusal(QStringLiteral("%1 is damaged: its signature does not verify with its own public key")
                          .arg(keyPath));
    ToolFiles::Write(output, ScriptSignature::ToText(signature));
    console.out << "signed " << input << " into " << output << " (public key " << publicKey.toBase64()
                << ")\n";
    return ExitOk;
}

// KEY as a file when one is there, else as the key's text.
QByteArray PublicKey(const QString& key) {
    // A file takes precedence: if one exists whose name happens to read as a Base64 key, its
    // content is used and not the name.
    const QFileInfo info(key);
    if (!info.exists()) {
        if (const auto parsed = ScriptSignature::ParseBase64(key.toUtf8(), ScriptSignature::PublicKeyBytes))
            return *parsed;
        // Here the argument itself is wrong, so this is a usage error. A file that exists but
        // holds no public key is a Refusal further down, and the exit status differs accordingly.
        throw UsageError(
            QStringLiteral("verify: KEY '%1' is neither a file nor a Base64 public key").arg(key),
            QStringLiteral("verify"));
    }
    const QByteArray text = ReadKeyOrSignature(key);
    if (const auto parsed = ScriptSignature::ParseBase64(text, ScriptSignature::PublicKeyBytes))
        return *parsed;
    // Tells a mix-up of the two key files from a file that holds no key at all; the secret key is
    // not used, although it contains the public one.
    if (ScriptSignature::ParseBase64(text, ScriptSignature::SecretKeyBytes))
        throw Refusal(
            QStringLiteral("%1 holds a secret key; verify takes the public key (NAME.pub)").arg(key));
    throw Refusal(QStringLiteral("%1 holds no public key").arg(key));
}

// Reads the public key, then the signature, then the script, so the small files are judged before
// the large one is loaded. Each failure is thrown, and the line "good signature" is reached only
// when the check has passed.
int Verify(const Arguments& arguments, Console& console) {
    const QString input = arguments.Positional(0);
    const QByteArray publicKey = PublicKey(arguments.Positional(1));
    const QString sigPath = arguments.IsSet(QStringLiteral("sig")) ? arguments.Value(QStringLiteral("sig"))
                                                                   : input + QStringLiteral(".sig");
    // Text that does not parse to a signature's size gives an empty optional and its own message,
    // apart from the "bad signature" of a well-formed one that does not match.
    const std::optional<QByteArray> signature =
        ScriptSignature::ParseBase64(ReadKeyOrSignature(sigPath), ScriptSignature::SignatureBytes);
    if (!signature)
        throw Refusal(QStringLiteral("%1 holds no signature").arg(sigPath));
    Progress progress(console, arguments.IsSet(QStringLiteral("progress")), ToolFiles::Size(input));
    const QByteArray message = ReadScript(input, progress);
    // The bytes must be those that were signed: a script saved again with LF in place of CR LF
    // fails here, even though its Base64 decodes to the same text.
    if (!ScriptSignature::Verify(message, *signature, publicKey))
        throw Refusal(
            QStringLiteral("bad signature: %1 is not what %2 signs with this key (changed since, or "
                           "signed with another key)")
                .arg(input, sigPath));
    console.out << "good signature: " << input << " (" << sigPath << ", public key " << publicKey.toBase64()
                << ")\n";
    return ExitOk;
}

using CommandHelp::Option;
using CommandHelp::Status;

// Shared by the commands that read a script: encode, check, sign and verify. keygen reads none and
// leaves it out, so its parser refuses --progress. The empty strings mean no short name and no
// value.
const Option kProgress{
    QString(), QStringLiteral("progress"), QString(),
    QStringLiteral("show progress on standard error (shown unasked for files over 8 MiB when "
                   "standard error is a terminal)")};
// The usual table row for this status. verify writes its own in its place, to mention KEY.
const Status kUsage{ExitUsage, QStringLiteral("wrong usage")};

// Each command with its help, which is also its part of the manual page (generated from this
// table at build time) and the options its parser takes.
struct Command {
    // help.name is what the user types and what Find compares; the options in help are those the
    // parser accepts.
    CommandHelp::Command help;
    // The exact number of arguments that are not options, neither a minimum nor a maximum; run may
    // read the positions below it.
    qsizetype positionals;
    // Returns the exit status, and throws UsageError, Refusal or FileError for Run to report. It
    // is called only with arguments that passed the parser and did not ask for help.
    int (*run)(const Arguments&, Console&);
};

// Built at the first call and kept until the program ends, so the pointers that Find returns stay
// valid. The order here is the order in the tool's help. A command's function asks for options by
// their long names as text, so renaming one means changing both places; Qt answers false for a
// name it does not know.
const QList<Command>& Commands() {
    static const QList<Command> commands{
        {{QStringLiteral("encode"),
          QStringLiteral("FILE [-o OUT]"),
          QStringLiteral("write the script FILE as Base64 (default FILE.b64)"),
          {QStringLiteral(
              "Writes the update script FILE (UTF-8 text, one command per line) in the form the program "
              "downloads: its bytes as they are, as Base64 in lines of 76 characters with CR LF. Warns "
              "when FILE is empty, starts with a byte-order mark or is not UTF-8.")},
          {{QStringLiteral("o"), QStringLiteral("output"), QStringLiteral("OUT"),
            QStringLiteral("the Base64 file (default: FILE.b64)")},
           kProgress},
          {{ExitOk, QStringLiteral("written")},
           kUsage,
           {ExitFile,
            QStringLiteral("FILE unreadable (not a regular file, or over 256 MiB) or OUT not writable")}}},
         1,
         Encode},
        {{QStringLiteral("check"),
          QStringLiteral("FILE.b64 [--strict] [--max-line N] [--quiet]"),
          QStringLiteral(
              "list the command lines the device receives, with warnings of what goes astray on the way"),
          {QStringLiteral(
               "Decodes FILE.b64 as the program does after downloading it (a body without charset: "
               "Base64 read leniently, then UTF-8, split at LF) and lists the numbered command lines as "
               "the device receives them, that is after the system's ANSI code page (Windows-1252 "
               "outside Windows); a control character other than TAB is shown as <U+XXXX>."),
           QStringLiteral(
               "Warns of characters that arrive changed (each named with its line and what arrives "
               "instead), bytes that are not UTF-8, lines not sent (empty or only CR), CRs dropped inside "
               "a line, control characters, lines longer than the limit, and Base64 the program reads "
               "leniently (foreign characters, '=' before the end, an incomplete last group). Ends with "
               "the number of command lines and bytes sent.")},
          {{QString(), QStringLiteral("strict"), QString(), QStringLiteral("exit status 1 on any warning")},
           {QString(), QStringLiteral("max-line"), QStringLiteral("N"),
            QStringLiteral("longest command line in bytes as sent (default 1024)")},
           {QStringLiteral("q"), QStringLiteral("quiet"), QString(),
            QStringLiteral("no listing: warnings and the total only")},
           kProgress},
          {{ExitOk, QStringLiteral("the program can send it (warnings allowed without --strict)")},
           {ExitFailed,
            QStringLiteral("it cannot (an empty file, no command line) or, with --strict, a warning")},
           kUsage,
           {ExitFile,
            QStringLiteral("FILE.b64 unreadable: not a regular file, or over the program's download "
                           "ceiling of 256 MiB")}}},
         1,
         Check},
        {{QStringLiteral("keygen"),
          QStringLiteral("[-o NAME] [--force]"),
          QStringLiteral("make a signing key pair NAME.key and NAME.pub"),
          {QStringLiteral(
              "Makes an Ed25519 key pair for signing update scripts: NAME.key, the secret key, created "
              "readable and writable by its owner only (keep it off the update server), and NAME.pub, "
              "the public key. Prints the public key, the value of the program's scriptkey setting; "
              "never prints the secret key.")},
          {{QStringLiteral("o"), QStringLiteral("output"), QStringLiteral("NAME"),
            QStringLiteral("the files' name without extension (default: scriptkey)")},
           {QString(), QStringLiteral("force"), QString(),
            QStringLiteral(
                "replace existing key files (the old secret key is lost): each file, or a symbolic link "
                "at its name, is removed and created anew, never written through a link")}},
          {{ExitOk, QStringLiteral("written")},
           {ExitFailed, QStringLiteral("a key file exists (without --force)")},
           kUsage,
           {ExitFile, QStringLiteral("a file could not be written")}}},
         0,
         Keygen},
        {{QStringLiteral("sign"),
          QStringLiteral("FILE.b64 --key NAME.key [-o SIG]"),
          QStringLiteral("write the signature FILE.b64.sig"),
          {QStringLiteral(
              "Signs the exact bytes of FILE.b64 with the secret key and writes the signature (Base64, "
              "one line) to FILE.b64.sig. Publish it beside FILE.b64: the program fetches the script's "
              "URL with \".sig\" added to its path (the query kept, the fragment dropped). Sign the "
              "file as published; any later change, a line end included, breaks the signature.")},
          {{QStringLiteral("k"), QStringLiteral("key"), QStringLiteral("NAME.key"),
            QStringLiteral("the secret key from 'velora-script keygen'")},
           {QStringLiteral("o"), QStringLiteral("output"), QStringLiteral("SIG"),
            QStringLiteral("the signature file (default: FILE.b64.sig)")},
           kProgress},
          {{ExitOk, QStringLiteral("signed")},
           {ExitFailed, QStringLiteral("the key file holds no usable secret key")},
           kUsage,
           {ExitFile, QStringLiteral("a file could not be read or written")}}},
         1,
         Sign},
        {{QStringLiteral("verify"),
          QStringLiteral("FILE.b64 KEY [--sig SIG]"),
          QStringLiteral("check FILE.b64.sig with a public key"),
          {QStringLiteral(
              "Checks the signature FILE.b64.sig over the exact bytes of FILE.b64 with the public key "
              "KEY: a .pub file from 'velora-script keygen', or the Base64 public key itself (the value "
              "of the scriptkey setting). Says \"good signature\", or why not.")},
          {{QString(), QStringLiteral("sig"), QStringLiteral("SIG"),
            QStringLiteral("the signature file (default: FILE.b64.sig)")},
           kProgress},
          {{ExitOk, QStringLiteral("good signature")},
           {ExitFailed, QStringLiteral("bad signature, or no signature or key in the files")},
           {ExitUsage, QStringLiteral("wrong usage (KEY neither a file nor a key)")},
           {ExitFile, QStringLiteral("a file unreadable")}}},
         2,
         Verify},
    };
    return commands;
}

// Compares the whole name, case included: neither "enc" nor "Encode" finds encode. An unknown name
// gives nullptr, which both callers turn into a usage error.
const Command* Find(const QString& name) {
    for (const Command& command : Commands()) {
        if (name == command.help.name)
            return &command;
    }
    return nullptr;
}

} // namespace

// Returns one object built at the first call and shared afterwards. The lambda is there so that
// the commands can be appended before the object becomes const.
const CommandHelp::Tool& Help() {
    static const CommandHelp::Tool tool = [] {
        CommandHelp::Tool help{
            kTool,
            QStringLiteral("COMMAND [ARGUMENTS]"),
            QStringLiteral(
                "Writes, checks and signs the update scripts that VeloraUpdater downloads and hands to "
                "the device."),
            {},
            {CommandHelp::HelpOption(),
             {QString(), QStringLiteral("version"), QString(), QStringLiteral("show the version")}},
            {QStringLiteral(
                "Files read must be regular files: a folder, a FIFO or a device is refused before "
                "anything is read, and opening a FIFO does not wait for a writer. A script or its "
                "Base64 form (encode, check, sign, verify) is read up to the program's download "
                "ceiling of 256 MiB, a key or signature file up to 1024 bytes; a larger file, or one "
                "that grows past that while it is read, is refused with exit status 3.")},
            {{ExitOk, QStringLiteral("done")},
             {ExitFailed, QStringLiteral("the check or the signature did not pass, a file holds no key or "
                                         "signature, the command refused, or the tool ran out of memory")},
             kUsage,
             {ExitFile,
              QStringLiteral("a file could not be read or written, is not a regular file, or is larger "
                             "than its ceiling")}},
        };
        // Copies the help from the command table, so a command added there shows up here without a
        // further change.
        for (const Command& command : Commands())
            help.commands.append(command.help);
        // Added to the help only: Dispatch answers "help" itself, so it has no function to run and
        // no entry in Commands.
        help.commands.append(
            {QStringLiteral("help"),
             QStringLiteral("[COMMAND]"),
             QStringLiteral("show this help, or a command's"),
             {QStringLiteral("Shows the help of the tool or of COMMAND, as does --help after a "
                             "command.")},
             {},
             {}});
        return help;
    }();
    return tool;
}

namespace {

// Handles what belongs to the tool as a whole first, judging by the first argument alone, and then
// treats that argument as a command. Returns the exit status, or throws for Run to report.
int Dispatch(const QStringList& arguments, Console& console) {
    if (arguments.isEmpty())
        throw UsageError(QStringLiteral("no command given"), QString());
    const QString first = arguments[0];
    // Tested by hand because the parser is set up only once a command is known. --help after a
    // command, as in "sign --help", goes through Arguments instead.
    if (first == u"--help" || first == u"-h") {
        console.out << CommandHelp::ToolText(Help());
        return ExitOk;
    }
    if (first == u"--version") {
        console.out << kTool << ' ' << VELORA_VERSION << '\n';
        return ExitOk;
    }
    if (first == u"help") {
        if (arguments.size() == 1) {
            console.out << CommandHelp::ToolText(Help());
            return ExitOk;
        }
        // arguments[1] exists, since a lone "help" has returned above.
        const Command* command = Find(arguments[1]);
        // Words after the command are refused too, and the message repeats them all: "help sign
        // now" gives "help: no command 'sign now'".
        if (!command || arguments.size() > 2)
            throw UsageError(QStringLiteral("help: no command '%1'").arg(arguments.mid(1).join(u' ')),
                             QString());
        console.out << CommandHelp::CommandText(Help(), command->help);
        return ExitOk;
    }
    const Command* command = Find(first);
    if (!command) {
        // Both cases are usage errors without a command; the dash only decides whether the message
        // speaks of an option or a command.
        if (first.startsWith(u'-'))
            throw UsageError(QStringLiteral("unknown option '%1'").arg(first), QString());
        throw UsageError(QStringLiteral("unknown command '%1'").arg(first), QString());
    }
    // The command's name is cut off, so the parser sees only what follows it. A usage error thrown
    // in here carries the name, which lets Run point to that command's help.
    const Arguments parsed(first, arguments.mid(1), command->help.ParserOptions(), command->positionals);
    // Has to stand before run: with --help the positional arguments were not counted, and a
    // command would read ones that may not be there.
    if (parsed.WantsHelp()) {
        console.out << CommandHelp::CommandText(Help(), command->help);
        return ExitOk;
    }
    return command->run(parsed, console);
}

} // namespace

// The one place where failures become exit statuses. The first matching handler is taken, so the
// order counts: UsageError must stand before VeloraError, its base, and bad_alloc before
// std::exception, or the general handler would take them and give the wrong message or status.
int Run(const QStringList& arguments, Console& console) {
    int status = ExitOk;
    try {
        status = Dispatch(arguments, console);
    } catch (const UsageError& e) {
        // Each handler flushes the normal output first, so that what the command had already
        // printed comes before the error message on a terminal.
        console.out.flush();
        // After a mistake in sign this reads "Try 'velora-script sign --help'."; with no command
        // known it is "Try 'velora-script --help'."
        const QString help = e.Command().isEmpty() ? kTool : kTool + u' ' + e.Command();
        console.err << kTool << ": " << e.Message() << "\nTry '" << help << " --help'.\n";
        status = ExitUsage;
    } catch (const FileError& e) {
        console.out.flush();
        console.err << kTool << ": " << e.Message() << '\n';
        status = ExitFile;
    } catch (const VeloraError& e) {
        // Refusals, and what libsodium could not do.
        console.out.flush();
        console.err << kTool << ": " << e.Message() << '\n';
        status = ExitFailed;
    } catch (const std::bad_alloc&) {
        // The message is a fixed text and needs no string put together, which suits a moment when
        // memory has run out.
        console.out.flush();
        console.err << kTool << ": out of memory\n";
        status = ExitFailed;
    } catch (const std::exception& e) {
        // Whatever else fails ends with a message and a status, never as an abort.
        console.out.flush();
        console.err << kTool << ": " << e.what() << '\n';
        status = ExitFailed;
    }
    // Reached on success and after each handler, so what is still buffered in either stream is out
    // before the caller gets the status.
    console.out.flush();
    console.err.flush();
    return status;
}

} // namespace ScriptTool
