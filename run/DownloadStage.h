// The update run's download stage: the script fetched from cloudserver (verified when a scriptkey
// is set) and decoded. The window's run takes it between clock and transfer; velora-fleet takes it
// once, before any device, and hands the lines to every device's run.
#pragma once

#include "cloud/HttpClient.h"
#include "platform/Utf8Lines.h"
#include "run/UpdateHost.h"

#include <optional>

namespace DownloadStage {

// The stage's log lines, status and work up to the script's command lines (its decoded UTF-8 text,
// read line by line as it is sent). False for an empty body (nothing said about it yet: the
// caller's box and line follow). Any other failure raises; a signature that does not pass has its
// log line written first.
bool Fetch(UpdateHost& h, const HttpOptions& http, Utf8Lines& lines);

// The stage as a step of its own, with the run's boxes and log lines for its failures: the script's
// command lines, or none after a failure (already shown and logged).
std::optional<Utf8Lines> FetchLines(UpdateHost& h, const HttpOptions& http);

// The run's box and log line when the script came empty (afterBox, when given, runs between them),
// and when the download failed otherwise.
void ReportEmpty(UpdateHost& h, const std::function<void()>& afterBox = {});
void ReportFailure(UpdateHost& h);

} // namespace DownloadStage
