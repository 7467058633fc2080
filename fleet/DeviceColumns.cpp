/*
 * Turns a device's record into texts for the table and JSON values for the report through one list
 * of rows. A row carries a heading with a cell function, a key with a value function, or both, and
 * the functions read nothing but the record they are given. Missing facts become "-" in many cells
 * and null in the report, so a reader can tell "not known" from a real value.
 */
#include "fleet/DeviceColumns.h"

#include "fleet/FleetConsole.h"

#include <QJsonArray>

namespace {

// A text that may be missing: null in the report.
QJsonValue TextOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

QString OrDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

namespace DeviceColumns {

// An invalid time gives an empty text, which TextOrNull then makes null: a device that never had
// its turn is reported with "started": null.
QString IsoTime(const QDateTime& utc) {
    return utc.isValid() ? utc.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// The list is built on the first call and shared from then on. A row without a heading has no cell
// function and one without a key has no value function, and calling an empty std::function throws,
// so test the heading or the key before the call.
const std::vector<DeviceColumn>& All() {
    using D = const DeviceRecord&;
    static const std::vector<DeviceColumn> columns = {
        {QStringLiteral("DEVICE"), {}, [](D d) { return FleetConsole::DeviceName(d); }, {}, 40},
        {{}, QStringLiteral("entry"), {}, [](D d) { return QJsonValue(d.entry); }},
        {{}, QStringLiteral("serial"), {}, [](D d) { return TextOrNull(d.serial); }},
        {{}, QStringLiteral("address"), {}, [](D d) { return TextOrNull(d.address); }},
        {QStringLiteral("FIRMWARE"), QStringLiteral("firmware"),
         [](D d) { return d.firmwareRead ? d.firmware : QStringLiteral("-"); },
         [](D d) { return d.firmwareRead ? QJsonValue(d.firmware) : QJsonValue(); }},
        // A push that went out unanswered is told, since the device may have taken it.
        {QStringLiteral("CLOCK"), QStringLiteral("clock"),
         [](D d) {
             // With no clock result but a push sent, the table says "push sent", while the report
             // has "clock" null and "clockPushSent" true.
             return !d.clock && d.clockPushSent ? QStringLiteral("push sent") : OrDash(ClockName(d.clock));
         },
         [](D d) { return TextOrNull(ClockName(d.clock)); }},
        {{},
         QStringLiteral("clockPushed"),
         {},
         [](D d) { return QJsonValue(d.clock == ClockStage::Result::Pushed); }},
        {{}, QStringLiteral("clockPushSent"), {}, [](D d) { return QJsonValue(d.clockPushSent); }},
        {{}, QStringLiteral("transferred"), {}, [](D d) { return QJsonValue(d.transferred); }},
        {{}, QStringLiteral("commandList"), {}, [](D d) { return QJsonValue(ListName(d.list)); }},
        // The entries of the command list after the transfer, "#1" included; else what a transfer
        // that broke off left of it.
        {QStringLiteral("LINES"), QStringLiteral("linesSent"),
         [](D d) {
             // The transfer's success is asked first, so a number appears only for a list that
             // went through. Otherwise the state of the list decides: untouched gives "-", partial
             // gives "partly", and the remaining states give their ListName word, such as
             // "deleted".
             return d.transferred                      ? QString::number(d.linesSent)
                    : d.list == CommandList::Untouched ? QStringLiteral("-")
                    : d.list == CommandList::Partial   ? QStringLiteral("partly")
                                                       : ListName(d.list);
         },
         [](D d) { return QJsonValue(d.linesSent); }},
        // Tries made: a lookup's and the run's; failed ones each with its error.
        {QStringLiteral("TRIES"), QStringLiteral("attempts"),
         [](D d) { return d.attempt > 0 ? QString::number(d.attempt) : QStringLiteral("-"); },
         [](D d) { return QJsonValue(d.attempt); }, 5},
        {{},
         QStringLiteral("attemptErrors"),
         {},
         [](D d) { return QJsonValue(QJsonArray::fromStringList(d.failedAttempts)); }},
        {QStringLiteral("PAGE"), QStringLiteral("pageCheck"), [](D d) { return OrDash(d.pageText); },
         [](D d) {
             // A page that was not asked is null as a whole; one that was asked but gave no answer
             // is still an object, with "answered" false.
             if (d.pageText.isEmpty())
                 return QJsonValue();
             QJsonObject page;
             page.insert(QStringLiteral("text"), d.pageText);
             page.insert(QStringLiteral("answered"), d.pageAnswered);
             page.insert(QStringLiteral("ok"), d.pageOk);
             // Null without an answer, so that the record's initial 0 is not read as a status. The
             // cast is needed because QJsonValue has no constructor for long.
             page.insert(QStringLiteral("status"),
                         d.pageAnswered ? QJsonValue(qint64(d.pageStatus)) : QJsonValue());
             page.insert(QStringLiteral("milliseconds"), d.pageMilliseconds);
             return QJsonValue(page);
         },
         30}, // "no answer: connection refused" whole
        // A failure's cause beside its word: the same box text may stand for a refusal or the network.
        {QStringLiteral("RESULT"), QStringLiteral("result"),
         [](D d) {
             // A failed device with cause Network reads "failed (network)"; without a cause the
             // word stands alone, as in "prepared".
             return d.cause == FailureCause::None
                        ? ResultName(d.result)
                        : QStringLiteral("%1 (%2)").arg(ResultName(d.result), CauseName(d.cause));
         },
         [](D d) { return QJsonValue(ResultName(d.result)); }, 26},
        {{}, QStringLiteral("failureCause"), {}, [](D d) { return TextOrNull(CauseName(d.cause)); }},
        {{}, QStringLiteral("error"), {}, [](D d) { return TextOrNull(d.error); }},
        {{}, QStringLiteral("updatePage"), {}, [](D d) { return TextOrNull(d.updatePage); }},
        {{}, QStringLiteral("started"), {}, [](D d) { return TextOrNull(IsoTime(d.started)); }},
        {{}, QStringLiteral("finished"), {}, [](D d) { return TextOrNull(IsoTime(d.finished)); }},
        {QStringLiteral("UPDATE PAGE / ERROR"),
         {},
         [](D d) { return d.error.isEmpty() ? d.updatePage : d.error; },
         {}},
    };
    return columns;
}

// Rows for the table only are passed over, since they have no value function to call. Keys must
// differ between rows: inserting a key a second time replaces the earlier value without a word.
QJsonObject ReportObject(const DeviceRecord& device) {
    QJsonObject object;
    for (const DeviceColumn& column : All())
        if (!column.key.isEmpty())
            object.insert(column.key, column.value(device));
    return object;
}

} // namespace DeviceColumns
