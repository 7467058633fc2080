// The key store's protocol as written, without a socket: the exact bytes of a command, lengths
// counted in the bytes the ANSI code page makes (one "?" for a character it lacks, so a length may
// shrink by a digit), and a long command handed out in pieces that join to the same bytes.
#include "device/RespWriter.h"

#include <QtTest>

namespace {

QByteArray Whole(const QByteArray& command, std::initializer_list<QStringView> leading, const LineList& rest,
                 qsizetype piece, QList<QByteArray>* pieces = nullptr) {
    QByteArray out;
    RespWriter::Write(
        command, leading, rest,
        [&](const QByteArray& bytes) {
            out += bytes;
            if (pieces)
                *pieces << bytes;
        },
        piece);
    return out;
}

} // namespace

class RespWriterTest : public QObject {
    Q_OBJECT
private slots:
    void exactBytes_data();
    void exactBytes();
    void pieces();
};

void RespWriterTest::exactBytes_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << QStringLiteral("firmware") << QByteArray("$8\r\nfirmware\r\n");
    QTest::newRow("empty") << QString() << QByteArray("$0\r\n\r\n");
    QTest::newRow("umlaut, one byte") << QStringLiteral("Grüße")
                                      << QByteArray("$5\r\nGr\xFC\xDF"
                                                    "e\r\n");
    const QString fivePairs = QString::fromUtf8("\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600");
#ifdef _WIN32
    // Windows writes each half of a pair as its own "?".
    QTest::newRow("pairs") << fivePairs << QByteArray("$10\r\n??????????\r\n");
#else
    // One "?" a pair: ten UTF-16 units become five bytes, and the length loses a digit.
    QTest::newRow("pairs") << fivePairs << QByteArray("$5\r\n?????\r\n");
#endif
}

void RespWriterTest::exactBytes() {
    QFETCH(QString, argument);
    QFETCH(QByteArray, bytes);
    QCOMPARE(Whole("GET", {argument}, {}, RespWriter::kPiece), "*2\r\n$3\r\nGET\r\n" + bytes);
}

void RespWriterTest::pieces() {
    QStringList texts;
    for (int i = 0; i < 1000; ++i)
        texts << QStringLiteral("echo step %1").arg(i);
    LineList lines;
    for (const QString& text : texts)
        lines.Append(text);
    QByteArray expected = "*1002\r\n$5\r\nRPUSH\r\n$5\r\ndcmds\r\n";
    for (const QString& text : texts)
        expected += '$' + QByteArray::number(text.size()) + "\r\n" + text.toLatin1() + "\r\n";

    QList<QByteArray> pieces;
    QCOMPARE(Whole("RPUSH", {u"dcmds"}, lines, 256, &pieces), expected);
    QVERIFY(pieces.size() > 10);
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i)
        QVERIFY(pieces[i].size() >= 256);
    // One piece when the command is smaller than a piece.
    pieces.clear();
    QCOMPARE(Whole("RPUSH", {u"dcmds"}, lines, RespWriter::kPiece, &pieces), expected);
    QCOMPARE(pieces.size(), 1);
}

QTEST_GUILESS_MAIN(RespWriterTest)
#include "RespWriterTest.moc"
