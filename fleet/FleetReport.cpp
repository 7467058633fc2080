/*
 * Builds the JSON report in memory from the run's facts and the device records. Json collects
 * everything in one object, then passes the finished tree through Valid once, so no single
 * insertion has to care about broken Unicode. FleetOptions::RerunEntries reads the result back: it
 * relies on "program", "schemaVersion", "dryRun" and "devices", and on each device's "entry",
 * "result" and "address".
 */
#include "fleet/FleetReport.h"

#include "fleet/DeviceColumns.h"
#include "fleet/FleetOptions.h"
#include "platform/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Every text valid Unicode: a lone surrogate from a device or a lookup reply would otherwise be
// written as "\ud800", which JSON readers such as jq refuse, and with it the whole report.
QJsonValue Valid(const QJsonValue& value) {
    // Rebuilds the value from the leaves up, calling itself for each array item and object member.
    switch (value.type()) {
    case QJsonValue::String:
        return Text::ValidUnicode(value.toString());
    case QJsonValue::Array: {
        QJsonArray array;
        for (const QJsonValue& item : value.toArray())
            array.append(Valid(item));
        return array;
    }
    case QJsonValue::Object: {
        QJsonObject object;
        const QJsonObject given = value.toObject();
        // Keys are repaired as well as values, since a broken key would spoil the document just
        // the same.
        for (auto it = given.begin(); it != given.end(); ++it)
            object.insert(Text::ValidUnicode(it.key()), Valid(it.value()));
        return object;
    }
    default:
        // Numbers, booleans and null hold no text and pass unchanged.
        return value;
    }
}

} // namespace

namespace FleetReport {

// The order of the insertions has no effect on the output, because QJsonObject keeps its keys
// sorted.
QByteArray Json(const FleetReportFacts& facts, const std::vector<DeviceRecord>& devices) {
    QJsonArray entries;
    for (const DeviceRecord& device : devices)
        entries.append(DeviceColumns::ReportObject(device));
    QJsonObject root;
    root.insert(QStringLiteral("program"), QStringLiteral("velora-fleet"));
    root.insert(QStringLiteral("version"), QStringLiteral(VELORA_VERSION));
    root.insert(QStringLiteral("schemaVersion"), FleetOptions::kReportSchemaVersion);
    // A default QJsonValue is null, so the key is present even when there is nothing to tell;
    // downloadError below does the same.
    root.insert(QStringLiteral("rerunOf"),
                facts.rerunOf.isEmpty() ? QJsonValue() : QJsonValue(facts.rerunOf));
    root.insert(QStringLiteral("retries"), facts.retries);
    root.insert(QStringLiteral("retryPauseSeconds"), facts.retryPauseSeconds);
    root.insert(QStringLiteral("requirePage"), facts.requirePage);
    root.insert(QStringLiteral("started"), DeviceColumns::IsoTime(facts.started));
    root.insert(QStringLiteral("finished"), DeviceColumns::IsoTime(facts.finished));
    root.insert(QStringLiteral("dryRun"), facts.dryRun);
    root.insert(QStringLiteral("interrupted"), facts.interrupted);
    root.insert(QStringLiteral("cloudserver"), facts.cloudserver);
    root.insert(QStringLiteral("signatureChecked"), facts.signatureChecked);
    root.insert(QStringLiteral("download"),
                facts.downloadOk ? QStringLiteral("ok") : QStringLiteral("failed"));
    root.insert(QStringLiteral("downloadError"),
                facts.downloadError.isEmpty() ? QJsonValue() : QJsonValue(facts.downloadError));
    root.insert(QStringLiteral("scriptLines"), facts.scriptLines);
    root.insert(QStringLiteral("activityLog"), facts.activityLog);
    root.insert(QStringLiteral("devices"), entries);
    // Valid returns an object for an object, so toObject() loses nothing here.
    return QJsonDocument(Valid(root).toObject()).toJson();
}

} // namespace FleetReport
