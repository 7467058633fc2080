#include "run/DownloadStage.h"

#include "cloud/ScriptSignature.h"
#include "cloud/UpdateScript.h"
#include "settings/SettingsKeys.h"

namespace DownloadStage {

bool Fetch(UpdateHost& h, const HttpOptions& http, Utf8Lines& lines) {
    h.DoLog(QStringLiteral("Download Patch-Datei von ") + h.ReadSetting(SettingsKeys::CloudServer.name));
    h.SetStatus(QStringLiteral("Downloading patchfile..."));
    const QString url = h.ReadSetting(SettingsKeys::CloudServer.name);
    // Without a key the script is taken as it comes: the distributor chose not to sign it.
    const QString scriptKey = h.ReadSetting(SettingsKeys::ScriptKey.name);
    // The body's bytes as they came, unless its charset makes other characters of them.
    UpdateScript::Body body;
    try {
        h.RunAside([&] {
            body = scriptKey.isEmpty() ? UpdateScript::FetchBody(url, http)
                                       : UpdateScript::FetchVerifiedBody(url, scriptKey, http);
        });
    } catch (const ScriptSignatureError& error) {
        // Which check failed goes to the log; the user sees the download's own failure.
        h.DoLog(error.Message());
        throw;
    }
    if (body.IsEmpty())
        return false;
    const QString logged = QStringLiteral("Gelesene Daten vom cloudserver: ");
    if (body.IsText())
        h.DoLog(logged + body.Characters());
    else
        h.DoLogLatin1(logged, QLatin1StringView(body.Latin1()));
    h.RunAside([&] {
        QByteArray text = UpdateScript::DecodeBytes(body);
        body = UpdateScript::Body(); // the script text is all that is needed from here on
        lines = Utf8Lines(std::move(text));
    });
    return true;
}

std::optional<Utf8Lines> FetchLines(UpdateHost& h, const HttpOptions& http) {
    try {
        Utf8Lines lines;
        if (!Fetch(h, http, lines)) {
            ReportEmpty(h);
            return std::nullopt;
        }
        return lines;
    } catch (...) {
        // Any failure alike, as in the window's run: the box and line of a failed download.
        ReportFailure(h);
        return std::nullopt;
    }
}

void ReportEmpty(UpdateHost& h, const std::function<void()>& afterBox) {
    h.ShowMessage(MessageKind::Error, QStringLiteral("Cannot download Update!"));
    if (afterBox)
        afterBox();
    h.DoLog(QStringLiteral("Fehler: Update konnte nicht heruntergeladen werden!"));
}

void ReportFailure(UpdateHost& h) {
    h.ShowMessage(MessageKind::Error, QStringLiteral("Error: Update could not be downloaded!"));
    h.DoLog(QStringLiteral("Fehler: Update konnte nicht aus dem Internet geladen werden!"));
}

} // namespace DownloadStage
