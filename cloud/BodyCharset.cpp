// Response bytes to text. Qt without ICU knows only the Unicode forms and Latin-1, so the small
// decoder set lives here: UTF-8, UTF-16, UTF-32, ISO-8859-1, US-ASCII and windows-1252.
#include "cloud/BodyCharset.h"

#include "platform/Text.h"
#include "platform/Utf8.h"
#include "platform/Windows1252.h"

#include <QRegularExpression>

#include <cstring>

namespace {

// Bytes beyond 0x7F, eight at a time.
bool IsAscii(const QByteArray& bytes) {
    // ORs all bytes together and tests the top bits once at the end, so there is no branch per
    // byte. An 11-byte body is one word and three single bytes. An empty body counts as ASCII.
    const char* at = bytes.constData();
    const char* const end = at + bytes.size();
    quint64 any = 0;
    for (; end - at >= 8; at += 8) {
        quint64 word;
        // memcpy, because the data need not be aligned for a quint64. Byte order does not matter,
        // as the mask tests the top bit of every byte.
        std::memcpy(&word, at, sizeof word);
        any |= word;
    }
    for (; at != end; ++at)
        any |= quint8(*at);
    return (any & 0x8080808080808080ull) == 0;
}

// Expects the name in lower case, as do the other name and type tests here.
bool IsLatin1Name(const QByteArray& name) {
    return name == "iso-8859-1" || name == "iso8859-1" || name == "latin1" || name == "latin-1" ||
           name == "l1" || name == "iso_8859-1" || name == "iso-ir-100" || name == "cp819" ||
           name == "ibm819";
}

// In these charsets the bytes up to 0x7F mean the same characters as in Latin-1; beyond that they
// differ. UTF-16 and UTF-32 do not belong here, since they spend several bytes on each character.
bool KeepsAscii(const QByteArray& name) {
    return name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
           name == "ansi_x3.4-1968" || name == "iso646-us" || name == "cp367" || name == "us" ||
           name == "windows-1252" || name == "cp1252" || name == "x-cp1252";
}

// The first trim brings the quotes to the ends for StripQuotes; the second removes blanks that
// stood inside them.
QByteArray Unquote(const QByteArray& value) {
    return Text::StripQuotes(value.trimmed()).trimmed();
}

// Turns 'text/html; Charset="UTF-8"' into text/html and utf-8. Without a charset parameter the
// charset argument is left as it was; with several, the last one wins.
void SplitContentType(const QByteArray& contentType, QByteArray& mediaType, QByteArray& charset) {
    const QList<QByteArray> parts = contentType.split(';');
    mediaType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts[i].indexOf('=');
        if (equals > 0 && parts[i].left(equals).trimmed().toLower() == "charset")
            charset = Unquote(parts[i].mid(equals + 1)).toLower();
    }
}

bool IsHtmlType(const QByteArray& type) {
    return type == "text/html" || type == "text/html-sandboxed" || type == "application/xhtml+xml";
}

// Types under text/ are turned away even if they end in +xml, because Choose lets the header's
// charset decide for those.
bool IsXmlApplicationType(const QByteArray& type) {
    if (type.startsWith("text/"))
        return false;
    return type == "application/xml" || type == "application/xml-dtd" ||
           type == "application/xml-external-parsed-entity" || type.endsWith("+xml");
}

// <meta charset="x"> or <meta http-equiv="Content-Type" content="text/html; charset=x">.
QByteArray MetaCharset(const QByteArray& body) {
    // Compiled once and kept. The body is searched as Latin-1, which gives one character per byte
    // and cannot fail, so the ASCII pattern works before the real charset is known. [^>]*? keeps
    // the match inside one tag, and the first match counts.
    static const QRegularExpression meta(
        QStringLiteral(R"(<meta\b[^>]*?charset\s*=\s*["']?\s*([A-Za-z0-9._:-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = meta.match(QString::fromLatin1(body));
    return match.hasMatch() ? match.captured(1).toLatin1().toLower() : QByteArray();
}

QByteArray BomCharset(const QByteArray& body) {
    if (body.startsWith("\xEF\xBB\xBF"))
        return "utf-8";
    // Must come before the UTF-16 test: FF FE 00 00 also starts with FF FE. The length is given
    // because the zero bytes would otherwise end the literal early.
    if (body.startsWith(QByteArray("\xFF\xFE\x00\x00", 4)))
        return "utf-32le";
    if (body.startsWith(QByteArray("\x00\x00\xFE\xFF", 4)))
        return "utf-32be";
    if (body.startsWith("\xFF\xFE"))
        return "utf-16le";
    if (body.startsWith("\xFE\xFF"))
        return "utf-16be";
    return {};
}

// The declaration counts only at the very start of the body, and only the first 1024 bytes are
// converted for the search.
QByteArray XmlDeclarationCharset(const QByteArray& body) {
    static const QRegularExpression declaration(
        QStringLiteral(R"(^<\?xml\b[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])"));
    const QRegularExpressionMatch match = declaration.match(QString::fromLatin1(body.left(1024)));
    return match.hasMatch() ? match.captured(1).toLatin1().toLower() : QByteArray();
}

// A byte-order mark outranks the declaration, and UTF-8 is the default for XML, so the result is
// never empty.
QByteArray XmlCharset(const QByteArray& body) {
    QByteArray charset = BomCharset(body);
    if (charset.isEmpty())
        charset = XmlDeclarationCharset(body);
    return charset.isEmpty() ? QByteArray("utf-8") : charset;
}

// A byte-order mark of the right form is a signature, not text; a wrong one stays as characters.
QString DecodeUtf16(const QByteArray& bytes, bool bigEndian, bool detectBom) {
    qsizetype start = 0;
    // Only the plain "utf-16" name asks for this. A mark found here overrides the byte order
    // passed in and is skipped.
    if (detectBom && bytes.size() >= 2) {
        const uchar first = uchar(bytes[0]), second = uchar(bytes[1]);
        if (first == 0xFE && second == 0xFF) {
            bigEndian = true;
            start = 2;
        } else if (first == 0xFF && second == 0xFE) {
            bigEndian = false;
            start = 2;
        }
    }
    QString text = Text::DecodeUtf16(QByteArrayView(bytes).sliced(start), bigEndian);
    // An odd byte at the end is half a unit and becomes one replacement character. After a mark,
    // three bytes make one unit and one such leftover.
    if ((bytes.size() - start) % 2 != 0)
        text.append(QChar::ReplacementCharacter);
    return text;
}

QString DecodeUtf32(const QByteArray& bytes, bool bigEndian, bool detectBom) {
    // Goes through uchar, since a plain char may be negative and would spread its sign over the
    // upper bits. Read big endian, 00 01 F6 00 gives 0x1F600.
    auto unit = [&](qsizetype i, bool big) {
        const auto b = [&](qsizetype k) { return char32_t(uchar(bytes[i + k])); };
        return big ? (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3)
                   : (b(3) << 24) | (b(2) << 16) | (b(1) << 8) | b(0);
    };
    qsizetype start = 0;
    if (detectBom && bytes.size() >= 4) {
        if (unit(0, true) == 0xFEFF) {
            bigEndian = true;
            start = 4;
        } else if (unit(0, false) == 0xFEFF) {
            bigEndian = false;
            start = 4;
        }
    }
    QString text;
    // Takes whole units only; one to three bytes left over are handled after the loop.
    for (qsizetype i = start; i + 3 < bytes.size(); i += 4) {
        const char32_t code = unit(i, bigEndian);
        // Values above 0x10FFFF and lone surrogates are no characters, so each gives one
        // replacement character and decoding goes on.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            text.append(QChar::ReplacementCharacter);
        else if (code > 0xFFFF) {
            // QString holds UTF-16, so such a code needs two units: 0x1F600 becomes D83D DE00.
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
        } else
            text.append(QChar(char16_t(code)));
    }
    if ((bytes.size() - start) % 4 != 0)
        text.append(QChar::ReplacementCharacter);
    return text;
}

// The charset name the rules pick for this body and Content-Type, lower case; empty for none.
QByteArray Choose(const QByteArray& body, const QByteArray& contentType) {
    QByteArray mediaType, charset;
    SplitContentType(contentType, mediaType, charset);
    // For HTML the page's own meta tag outranks the header's charset, unlike the text types
    // further down.
    if (IsHtmlType(mediaType)) {
        const QByteArray meta = MetaCharset(body);
        if (!meta.isEmpty())
            return meta;
        if (!charset.isEmpty())
            return charset;
        // XHTML is XML as well: its own signature decides before byte = character.
        return mediaType == "application/xhtml+xml" ? XmlCharset(body) : QByteArray("iso-8859-1");
    }
    // The header's charset is ignored here: application/xml with charset=iso-8859-1, but neither
    // mark nor declaration in the body, is read as UTF-8.
    if (IsXmlApplicationType(mediaType))
        return XmlCharset(body);
    if (!charset.isEmpty())
        return charset;
    // Must precede the general text/ rule, which would otherwise give these types iso-8859-1.
    if (mediaType == "text/xml" || mediaType == "text/xml-external-parsed-entity")
        return "us-ascii";
    if (mediaType.startsWith("text/"))
        return "iso-8859-1";
    // An empty name is unknown to DecodeAs, so a type such as application/octet-stream without a
    // charset ends up read as Latin-1.
    return {};
}

// Bytes in the named charset (any letter case, common aliases); false when not supported.
bool DecodeAs(const QByteArray& bytes, const QByteArray& charset, QString& text) {
    const QByteArray name = charset.toLower();
    if (name == "utf-8" || name == "utf8") {
        text = Utf8::Decode(bytes);
    } else if (name == "utf-16") {
        text = DecodeUtf16(bytes, true, true); // RFC 2781: big endian without a mark
    } else if (name == "utf-16le") {
        // The name already fixes the byte order, so no mark is looked for.
        text = DecodeUtf16(bytes, false, false);
    } else if (name == "utf-16be") {
        text = DecodeUtf16(bytes, true, false);
    } else if (name == "utf-32") {
        text = DecodeUtf32(bytes, true, true);
    } else if (name == "utf-32le") {
        text = DecodeUtf32(bytes, false, false);
    } else if (name == "utf-32be") {
        text = DecodeUtf32(bytes, true, false);
    } else if (IsLatin1Name(name)) {
        text = QString::fromLatin1(bytes);
    } else if (name == "us-ascii" || name == "ascii" || name == "ansi_x3.4-1968" || name == "iso646-us" ||
               name == "cp367" || name == "us") {
        // A byte beyond ASCII has no character here: it reads as "?", as on the way out.
        text = QString::fromLatin1(bytes);
        // Latin-1 has just turned each high byte into one character from U+0080 to U+00FF; each
        // becomes one "?", so the length stays the same.
        for (QChar& c : text) {
            if (c.unicode() > 0x7F)
                c = u'?';
        }
    } else if (name == "windows-1252" || name == "cp1252" || name == "x-cp1252") {
        text = Windows1252::Decode(bytes);
    } else {
        // Leaves text untouched; the caller decides what to do instead.
        return false;
    }
    return true;
}

// ReadsAsLatin1 for the charset chosen.
bool NamedReadsAsLatin1(const QByteArray& body, const QByteArray& name) {
    // Has to come before the probe below, which would answer false for UTF-8 even when the body is
    // plain ASCII.
    if (KeepsAscii(name))
        return IsAscii(body);
    if (IsLatin1Name(name))
        return true;
    // A charset outside the decoder set reads byte by byte; one inside it that is none of the above
    // (UTF-16, UTF-32) makes other characters.
    QString unused;
    // Decoding an empty array costs nothing and only asks whether the name is known. "utf-16" is
    // known, so the answer is false; an empty or foreign name gives true.
    return !DecodeAs(QByteArray(), name, unused);
}

} // namespace

namespace BodyCharset {

// True means Decode would return exactly what fromLatin1 makes of the body, so a caller can keep
// the bytes. A false answer is cautious: windows-1252 with any high byte gives false, even where
// both charsets agree on that byte.
bool ReadsAsLatin1(const QByteArray& body, const QByteArray& contentType) {
    return NamedReadsAsLatin1(body, Choose(body, contentType).toLower());
}

// Chooses the charset once for both the test and the decoding, so the body is not searched twice.
// nullopt means that the bytes already are the text, read as Latin-1.
std::optional<QString> DecodeUnlessLatin1(const QByteArray& body, const QByteArray& contentType) {
    const QByteArray name = Choose(body, contentType).toLower();
    if (NamedReadsAsLatin1(body, name))
        return std::nullopt;
    QString text;
    DecodeAs(body, name, text); // a name outside the decoder set read as Latin-1 above
    return text;
}

// Never fails: a charset outside the decoder set, or none at all, falls back to one character per
// byte.
QString Decode(const QByteArray& body, const QByteArray& contentType) {
    QString text;
    if (DecodeAs(body, Choose(body, contentType), text))
        return text;
    return QString::fromLatin1(body);
}

} // namespace BodyCharset
