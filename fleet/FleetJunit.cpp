#include "fleet/FleetJunit.h"

#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// What XML 1.0 cannot carry, made visible rather than dropped (Qt's writer drops the whole text
// when it meets one): C0 controls other than tab, LF and CR become "\xHH", so an escape sequence
// from a device stays recognisable; U+FFFE, U+FFFF and unpaired surrogates, which have no byte to
// show, become U+FFFD. Everything else, DEL and C1 controls included, is allowed and kept.
QString XmlSafe(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') {
            out += QStringLiteral("\\x") + QString::number(c, 16).rightJustified(2, u'0').toUpper();
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += text[i];
            out += text[++i];
        } else if (QChar::isSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            out += QChar(QChar::ReplacementCharacter);
        } else {
            out += text[i];
        }
    }
    return out;
}

// Text content with each CR as a character reference: written raw, a reader would turn CR LF into LF
// and the error text would not come back as the device gave it. (Attributes Qt escapes itself.)
void WriteText(QXmlStreamWriter& xml, const QString& text) {
    const QString safe = XmlSafe(text);
    qsizetype from = 0;
    for (qsizetype cr = safe.indexOf(u'\r'); cr >= 0; cr = safe.indexOf(u'\r', from)) {
        xml.writeCharacters(safe.mid(from, cr - from));
        xml.writeEntityReference(QStringLiteral("#13"));
        from = cr + 1;
    }
    xml.writeCharacters(safe.mid(from));
}

void WriteAttribute(QXmlStreamWriter& xml, const QString& name, const QString& value) {
    xml.writeAttribute(name, XmlSafe(value));
}

// Seconds with three decimals, counted in whole milliseconds so that no rounding or locale enters.
QString Seconds(const QDateTime& from, const QDateTime& to) {
    const qint64 ms = from.isValid() && to.isValid() ? std::max<qint64>(0, from.msecsTo(to)) : 0;
    return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QChar(u'0'));
}

QString CaseName(const DeviceRecord& device) {
    if (device.address.isEmpty() || device.address == device.entry)
        return device.entry.isEmpty() ? device.address : device.entry;
    return QStringLiteral("%1 (%2)").arg(device.entry, device.address);
}

enum class Outcome { Passed, Failure, Error, Skipped };

// The run's exit status counts only its own success result as good, so the other one (which the
// fleet never sets) is an error here too rather than a silent pass.
Outcome OutcomeOf(DeviceResult result, bool dryRun) {
    switch (result) {
    case DeviceResult::Prepared:
        return dryRun ? Outcome::Error : Outcome::Passed;
    case DeviceResult::Ready:
        return dryRun ? Outcome::Passed : Outcome::Error;
    case DeviceResult::Failed:
    case DeviceResult::Interrupted:
        return Outcome::Failure;
    case DeviceResult::Skipped:
    case DeviceResult::NotStarted:
    case DeviceResult::Pending:
        return Outcome::Skipped;
    }
    return Outcome::Error;
}

void WriteCase(QXmlStreamWriter& xml, const QString& suite, bool dryRun, const DeviceRecord& device) {
    xml.writeStartElement(QStringLiteral("testcase"));
    WriteAttribute(xml, QStringLiteral("classname"), suite);
    WriteAttribute(xml, QStringLiteral("name"), CaseName(device));
    xml.writeAttribute(QStringLiteral("time"), Seconds(device.started, device.finished));
    // An empty message would show as a blank line in the CI's list: the result's word stands in.
    const QString message = device.error.isEmpty() ? ResultName(device.result) : device.error;
    switch (OutcomeOf(device.result, dryRun)) {
    case Outcome::Passed:
        break;
    case Outcome::Failure:
        xml.writeStartElement(QStringLiteral("failure"));
        WriteAttribute(xml, QStringLiteral("message"), message);
        xml.writeAttribute(QStringLiteral("type"), ResultName(device.result));
        // Below a failure's error, its cause and what reached the device: what a rerun would meet.
        WriteText(xml, device.cause == FailureCause::None
                           ? device.error
                           : device.error + QStringLiteral("\ncause: ") + CauseName(device.cause) +
                                 QStringLiteral("\nwritten to the device: ") + WrittenText(device));
        xml.writeEndElement();
        break;
    case Outcome::Error:
        xml.writeStartElement(QStringLiteral("error"));
        xml.writeAttribute(QStringLiteral("message"),
                           QStringLiteral("%1 in a %2")
                               .arg(ResultName(device.result),
                                    dryRun ? QStringLiteral("dry run") : QStringLiteral("real run")));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("unexpected result"));
        WriteText(xml, device.error);
        xml.writeEndElement();
        break;
    case Outcome::Skipped:
        xml.writeEmptyElement(QStringLiteral("skipped"));
        WriteAttribute(xml, QStringLiteral("message"), message);
        break;
    }
    xml.writeEndElement();
}

} // namespace

namespace FleetJunit {

QByteArray Xml(const FleetJunitFacts& facts, const std::vector<DeviceRecord>& devices) {
    int failures = 0, errors = 0, skipped = 0;
    QDateTime last; // the suite's time runs to the last device's end: devices run side by side
    for (const DeviceRecord& device : devices) {
        switch (OutcomeOf(device.result, facts.dryRun)) {
        case Outcome::Passed:
            break;
        case Outcome::Failure:
            ++failures;
            break;
        case Outcome::Error:
            ++errors;
            break;
        case Outcome::Skipped:
            ++skipped;
            break;
        }
        if (device.finished.isValid() && (!last.isValid() || device.finished > last))
            last = device.finished;
    }

    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeStartElement(QStringLiteral("testsuite"));
    WriteAttribute(xml, QStringLiteral("name"), facts.suite);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(devices.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("skipped"), QString::number(skipped));
    xml.writeAttribute(QStringLiteral("time"), Seconds(facts.started, last));
    // Ant's form has no zone; the time is UTC.
    if (facts.started.isValid())
        xml.writeAttribute(QStringLiteral("timestamp"),
                           facts.started.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
    if (!facts.hostname.isEmpty())
        WriteAttribute(xml, QStringLiteral("hostname"), facts.hostname);
    xml.writeStartElement(QStringLiteral("properties"));
    xml.writeEmptyElement(QStringLiteral("property"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("dryRun"));
    xml.writeAttribute(QStringLiteral("value"),
                       facts.dryRun ? QStringLiteral("true") : QStringLiteral("false"));
    xml.writeEndElement();
    for (const DeviceRecord& device : devices)
        WriteCase(xml, facts.suite, facts.dryRun, device);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes + '\n';
}

} // namespace FleetJunit
