// Small text readers that several layers share: UTF-16 code units from bytes, a value's enclosing
// quotation marks, a plain decimal number within bounds, and the activity log's form of outside text.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace Text {

// Whole code-unit pairs in the given byte order; an odd last byte is left to the caller.
QString DecodeUtf16(QByteArrayView bytes, bool bigEndian);

// The value without one pair of the same quotation marks (' or ") around it; otherwise unchanged.
QString StripQuotes(const QString& value);
QByteArray StripQuotes(const QByteArray& value);

// An optional sign, then ASCII decimal digits only (at least one), within [min, max]; none
// otherwise. max must leave room for one more (it is below the qint64 limit).
std::optional<qint64> ParseDecimal(QStringView text, qint64 min, qint64 max);
std::optional<qint64> ParseDecimal(QByteArrayView text, qint64 min, qint64 max);

// The text with every control character but tab, CR and LF (C0, DEL, C1) written as a visible
// escape, "\x1b" for ESC: firmware texts, lookup replies and script bodies come from outside, and
// `cat` of a log must not run what they hold. CR and LF stay, since the log writes them as "\r" and
// "\n" itself. Without such characters the text comes back as it is, without a copy.
QString VisibleControls(const QString& text);

// The text as valid Unicode for a reader of JSON, XML or a terminal: an unpaired surrogate and the
// noncharacters U+FFFE and U+FFFF become U+FFFD, which every such reader takes. Without them the
// text comes back as it is, without a copy.
QString ValidUnicode(const QString& text);

} // namespace Text
