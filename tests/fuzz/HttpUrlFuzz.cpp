// URL parsing: whatever it accepts must be safe to put on the wire as it stands.
#include "cloud/HttpError.h"
#include "cloud/HttpUrl.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Feeds arbitrary text to HttpUrl::Parse and aborts if an accepted URL breaks a rule checked here.
// A refusal by HttpError ends the run normally. The host is checked first, by its characters and
// then by its numeric form, followed by the strings built for the request and the port range.
bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsLiteralCharacter(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

bool HostIsClean(const QByteArray& host, bool literal) {
    if (host.isEmpty())
        return false;
    if (literal) {
        // Three bytes is the least that leaves a character between the brackets, so "[]" fails.
        if (host.size() < 3 || !host.startsWith('[') || !host.endsWith(']'))
            return false;
        for (const char c : host.mid(1, host.size() - 2))
            if (!IsLiteralCharacter(c))
                return false;
        return true;
    }
    for (const char c : host)
        if (!IsHostCharacter(c))
            return false;
    return true;
}

// A host of numbers alone (decimal or 0x labels) is accepted only as four decimal numbers 0..255
// without leading zeros: every other such form reads as another address somewhere.
bool NumericHostIsPlainQuad(const QByteArray& host) {
    const QList<QByteArray> labels = host.split('.');
    bool numeric = true;
    for (const QByteArray& label : labels) {
        const bool hex = label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X');
        // One label with another character makes the whole host a name, as in "10.example". An
        // empty label or a bare "0x" leaves it numeric, so "1.2.3.4." fails below with five
        // labels.
        for (qsizetype i = hex ? 2 : 0; i < label.size() && numeric; ++i)
            numeric = hex ? std::isxdigit(uchar(label[i])) != 0 : std::isdigit(uchar(label[i])) != 0;
    }
    if (!numeric)
        return true;
    if (labels.size() != 4)
        return false;
    for (const QByteArray& label : labels) {
        bool ok = false;
        // The order matters: toInt sets ok before it is read. "256" fails by value, "01" and "0x1"
        // by their leading zero.
        if (label.isEmpty() || label.size() > 3 || (label.size() > 1 && label[0] == '0') ||
            label.toInt(&ok) > 255 || !ok)
            return false;
    }
    return true;
}

bool BreaksRequest(const QByteArray& bytes) {
    return bytes.contains('\r') || bytes.contains('\n') || bytes.contains('\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString url = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    HttpUrl parsed;
    try {
        parsed = HttpUrl::Parse(url);
    } catch (const HttpError&) {
        return 0;
    }
    if (!HostIsClean(parsed.host, parsed.ipv6Literal))
        std::abort();
    if (!parsed.ipv6Literal && !NumericHostIsPlainQuad(parsed.host))
        std::abort();
    // The host needs no such test, since the character check above already excludes these bytes.
    if (BreaksRequest(parsed.requestTarget) || BreaksRequest(parsed.hostHeader) ||
        BreaksRequest(parsed.connectUrl))
        std::abort();
    if (parsed.port <= 0 || parsed.port > 65535)
        std::abort();
    // Only the start is compared, so the header may carry more after the host.
    if (!parsed.hostHeader.startsWith(parsed.host))
        std::abort();
    return 0;
}
