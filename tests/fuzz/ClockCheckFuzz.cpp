// The device clock text against a plain reference reading of the same rules.
#include "device/ClockCheck.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

// Runs the fuzzer's bytes, read as UTF-8 text, through both ClockCheck::ReadDeviceSeconds and a
// second reading written out here, and aborts when the two numbers differ. The reference strips
// blanks and the sign, then takes a hex or a decimal path. Text it cannot read gives 0 and still
// has to match.
std::optional<int> HexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return std::nullopt;
}

// Leading blanks, an optional sign, then a decimal number within 32 bits or up to eight hex digits
// after "$", "x", "X", "0x" or "0X"; 0 for anything else.
qint32 Reference(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    QString rest = text.mid(i);
    qsizetype prefix = 0;
    if (rest.startsWith(QLatin1String("0x")) || rest.startsWith(QLatin1String("0X")))
        prefix = 2;
    else if (rest.startsWith(u'$') || rest.startsWith(u'x') || rest.startsWith(u'X'))
        prefix = 1;
    if (prefix > 0) {
        rest = rest.mid(prefix);
        // Checked before the loop, so the value fits 32 bits; leading zeros count towards the
        // eight, and a bare "0x" gives 0.
        if (rest.isEmpty() || rest.size() > 8)
            return 0;
        uint64_t value = 0;
        for (const QChar c : rest) {
            const auto digit = HexValue(c);
            if (!digit)
                return 0;
            value = value * 16 + uint64_t(*digit);
        }
        const uint32_t bits = uint32_t(value);
        // Negation wraps in unsigned arithmetic: "$FFFFFFFF" gives -1 and "-$FFFFFFFF" gives 1.
        return qint32(negative ? uint32_t(0) - bits : bits);
    }
    if (rest.isEmpty())
        return 0;
    int64_t magnitude = 0;
    for (const QChar c : rest) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return 0;
        magnitude = magnitude * 10 + (c.unicode() - '0');
        // Testing after each digit keeps a long number from overflowing 64 bits. 2147483648 passes
        // here because it is valid after a minus; without one, the check below turns it into 0.
        if (magnitude > 0x80000000LL)
            return 0;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > 0x7FFFFFFFLL)
        return 0;
    return qint32(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (ClockCheck::ReadDeviceSeconds(text) != Reference(text))
        std::abort();
    return 0;
}
