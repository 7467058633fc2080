// Signatures over the update script: a signature holds for exactly the signed bytes and key, and
// the text forms of keys and signatures are read strictly.
#include "cloud/ScriptSignature.h"

#include <QTest>

// Checks that signing, verifying and the Base64 reading of keys and signatures agree with each
// other and refuse near misses. The verify rows sign one message and check a possibly different
// one, with the key or signature altered on request. The parsing rows need no real keys: patterned
// bytes of the right sizes are encoded, damaged in one way and read back. The last test joins both
// halves by writing freshly generated values as text and parsing them again. Qt Test runs each
// _data slot first and then its test once per row, so rows share no state.
class ScriptSignatureTest : public QObject {
    Q_OBJECT

private slots:
    void verify_data();
    void verify();
    void parseBase64_data();
    void parseBase64();
    void textRoundTrip();
};

namespace {

// Bytes running through every value, so their Base64 uses '+' and '/' too.
QByteArray Pattern(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The step 37 is odd, so no value repeats within 256 bytes. Seed 5 gives 5, 42, 79, then 116,
    // 153, 190, and that second group encodes as "dJm+", which gives the url-safe row a sign to
    // replace.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((seed + i * 37) & 0xFF);
    return bytes;
}

// The Base64 text with its last data character moved one place up the alphabet: the same length
// and padding, but bits set that no byte holds.
QByteArray WithLeftoverBits(QByteArray text) {
    static const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Needs padded text: without a '=' the index would be negative.
    const qsizetype last = text.indexOf('=') - 1;
    // Padding leaves the low bits of the last character zero, so its alphabet index is even and
    // one step up stays inside the table. For example "//8=" (two 0xFF bytes) becomes "//9=",
    // which a lenient decoder would read as the same bytes.
    text[last] = alphabet[alphabet.indexOf(text[last]) + 1];
    return text;
}

} // namespace

void ScriptSignatureTest::verify_data() {
    QTest::addColumn<QByteArray>("signedMessage");
    QTest::addColumn<QByteArray>("checkedMessage");
    QTest::addColumn<bool>("otherKey");
    QTest::addColumn<int>("flippedSignatureByte"); // -1: none
    QTest::addColumn<bool>("holds");

    const QByteArray script = "ZWNobyBvbmUKZWNobyB0d28K\r\n";
    QByteArray flipped = script;
    // Turns the 'o' at index 3 into 'n', leaving the length unchanged.
    flipped[3] = char(flipped[3] ^ 0x01);

    QTest::newRow("as signed") << script << script << false << -1 << true;
    QTest::newRow("empty message") << QByteArray() << QByteArray() << false << -1 << true;
    QTest::newRow("flipped bit in message") << script << flipped << false << -1 << false;
    QTest::newRow("line end dropped") << script << script.chopped(2) << false << -1 << false;
    QTest::newRow("byte appended") << script << script + '\n' << false << -1 << false;
    QTest::newRow("other key") << script << script << true << -1 << false;
    QTest::newRow("flipped bit in signature") << script << script << false << 10 << false;
}

void ScriptSignatureTest::verify() {
    QFETCH(QByteArray, signedMessage);
    QFETCH(QByteArray, checkedMessage);
    QFETCH(bool, otherKey);
    QFETCH(int, flippedSignatureByte);
    QFETCH(bool, holds);

    const ScriptSignature::KeyPair signer = ScriptSignature::GenerateKeyPair();
    QCOMPARE(signer.publicKey.size(), ScriptSignature::PublicKeyBytes);
    QCOMPARE(signer.secretKey.size(), ScriptSignature::SecretKeyBytes);
    QByteArray signature = ScriptSignature::Sign(signedMessage, signer.secretKey);
    // Also guards the flip below: a signature of the wrong size ends the row before it is indexed.
    QCOMPARE(signature.size(), ScriptSignature::SignatureBytes);
    if (flippedSignatureByte >= 0)
        signature[flippedSignatureByte] = char(signature[flippedSignatureByte] ^ 0x01);
    // The other key is a genuine one of the right size, so the refusal has to come from the
    // signature check and not from a malformed key.
    const QByteArray publicKey = otherKey ? ScriptSignature::GenerateKeyPair().publicKey : signer.publicKey;

    QCOMPARE(ScriptSignature::Verify(checkedMessage, signature, publicKey), holds);
}

void ScriptSignatureTest::parseBase64_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QByteArray>("expected"); // empty: refused

    const QByteArray key = Pattern(ScriptSignature::PublicKeyBytes, 5);
    const QByteArray signature = Pattern(ScriptSignature::SignatureBytes, 200);
    const QByteArray keyText = key.toBase64();             // one '='
    const QByteArray signatureText = signature.toBase64(); // two '='
    const int keyBytes = int(ScriptSignature::PublicKeyBytes);
    const int signatureBytes = int(ScriptSignature::SignatureBytes);

    QTest::newRow("key") << keyText << keyBytes << key;
    QTest::newRow("signature") << signatureText << signatureBytes << signature;
    QTest::newRow("surrounding blanks and line ends") << " \t" + keyText + " \r\n\r\n" << keyBytes << key;
    QTest::newRow("empty") << QByteArray() << keyBytes << QByteArray();
    QTest::newRow("only blanks") << QByteArray(" \r\n") << keyBytes << QByteArray();
    // Shortened before encoding, so the text is well-formed Base64 and only the decoded size is
    // wrong; the next row does the same with a byte too many.
    QTest::newRow("one byte short") << key.chopped(1).toBase64() << keyBytes << QByteArray();
    QTest::newRow("one byte over") << (key + 'x').toBase64() << keyBytes << QByteArray();
    QTest::newRow("key read as signature") << keyText << signatureBytes << QByteArray();
    QTest::newRow("padding missing") << keyText.chopped(1) << keyBytes << QByteArray();
    QTest::newRow("one of two padding signs missing")
        << signatureText.chopped(1) << signatureBytes << QByteArray();
    QTest::newRow("bits beyond the last byte") << WithLeftoverBits(keyText) << keyBytes << QByteArray();
    QTest::newRow("url-safe alphabet")
        << QByteArray(keyText).replace('+', '-').replace('/', '_') << keyBytes << QByteArray();
    QTest::newRow("foreign character") << "*" + keyText.mid(1) << keyBytes << QByteArray();
    // Position 20 is a multiple of four, so the blank falls between two whole Base64 groups, as
    // does the line break after 60 characters in the next row.
    QTest::newRow("blank inside") << keyText.left(20) + ' ' + keyText.mid(20) << keyBytes << QByteArray();
    QTest::newRow("wrapped over two lines")
        << signatureText.left(60) + "\r\n" + signatureText.mid(60) << signatureBytes << QByteArray();
    QTest::newRow("text after the padding") << keyText + "AAAA" << keyBytes << QByteArray();
    QTest::newRow("second line") << keyText + '\n' + keyText << keyBytes << QByteArray();
}

void ScriptSignatureTest::parseBase64() {
    QFETCH(QByteArray, text);
    QFETCH(int, bytes);
    QFETCH(QByteArray, expected);

    const std::optional<QByteArray> parsed = ScriptSignature::ParseBase64(text, bytes);
    // An empty expected value stands for refusal, so a row cannot ask for a successful parse to
    // zero bytes.
    QCOMPARE(parsed.has_value(), !expected.isEmpty());
    if (parsed)
        QCOMPARE(*parsed, expected);
}

// The files the distributor writes read back as the bytes that were written.
void ScriptSignatureTest::textRoundTrip() {
    const ScriptSignature::KeyPair pair = ScriptSignature::GenerateKeyPair();
    const QByteArray signature = ScriptSignature::Sign("echo one\n", pair.secretKey);
    for (const QByteArray& raw : {pair.publicKey, pair.secretKey, signature}) {
        const QByteArray text = ScriptSignature::ToText(raw);
        QVERIFY(text.endsWith('\n'));
        // Together with the check above, this pins the text to a single line with its line end
        // last.
        QCOMPARE(text.count('\n'), 1);
        const std::optional<QByteArray> parsed = ScriptSignature::ParseBase64(text, raw.size());
        QVERIFY(parsed);
        QCOMPARE(*parsed, raw);
    }
}

QTEST_GUILESS_MAIN(ScriptSignatureTest)
#include "ScriptSignatureTest.moc"
