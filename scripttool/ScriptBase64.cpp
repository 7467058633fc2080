/*
 * Encodes all the bytes at once, then copies the text out line by line.
 */
#include "scripttool/ScriptBase64.h"

namespace ScriptBase64 {

QByteArray Encode(const QByteArray& scriptBytes) {
    const QByteArray base64 = scriptBytes.toBase64();
    // Rounded up: 100 characters make 2 lines, so 104 bytes are reserved.
    const qsizetype lines = (base64.size() + LineLength - 1) / LineLength;
    QByteArray wrapped;
    wrapped.reserve(base64.size() + 2 * lines);
    for (qsizetype at = 0; at < base64.size(); at += LineLength) {
        // The last slice may be shorter; sliced() must stay within the text.
        wrapped.append(QByteArrayView(base64).sliced(at, qMin(LineLength, base64.size() - at)));
        wrapped.append("\r\n");
    }
    return wrapped;
}

} // namespace ScriptBase64
