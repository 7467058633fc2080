// Windows asks the system (GetACP); elsewhere there is no ANSI code page, so Windows-1252 stands in,
// the page of the Western European Windows installations this program was made for.
#include "platform/AnsiCodePage.h"

#include "platform/Windows1252.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace AnsiCodePage {

#ifdef _WIN32

QByteArray Encode(const QString& text) {
    if (text.isEmpty())
        return {};
    auto wide = reinterpret_cast<const wchar_t*>(text.utf16());
    int n = WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray out(n, Qt::Uninitialized);
    WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void AppendEncoded(QByteArray& out, QStringView text) {
    // Every ANSI code page Windows offers keeps ASCII as it is, so an ASCII text (most command
    // lines) is copied without the two calls into the system.
    const char16_t* const units = text.utf16();
    const qsizetype size = text.size();
    qsizetype ascii = 0;
    while (ascii < size && units[ascii] < 0x80)
        ++ascii;
    const qsizetype start = out.size();
    if (ascii == size) {
        out.resize(start + size);
        char* to = out.data() + start;
        for (qsizetype i = 0; i < size; ++i)
            to[i] = char(units[i]);
        return;
    }
    auto wide = reinterpret_cast<const wchar_t*>(units);
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, int(size), nullptr, 0, nullptr, nullptr);
    out.resize(start + n);
    WideCharToMultiByte(CP_ACP, 0, wide, int(size), out.data() + start, n, nullptr, nullptr);
}

QString Decode(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    int n = MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    QString out(n, Qt::Uninitialized);
    MultiByteToWideChar(CP_ACP, 0, bytes.constData(), int(bytes.size()),
                        reinterpret_cast<wchar_t*>(out.data()), n);
    return out;
}

#else

QByteArray Encode(const QString& text) {
    return Windows1252::Encode(text);
}

void AppendEncoded(QByteArray& out, QStringView text) {
    Windows1252::AppendEncoded(out, text);
}

QString Decode(const QByteArray& bytes) {
    return Windows1252::Decode(bytes);
}

#endif

} // namespace AnsiCodePage
