// The update run behind "Prepare Update": address, connection, firmware, clock, download, transfer,
// wait and update page, each stage with its own fixed box and activity-log line on failure.
#pragma once

#include "cloud/HttpClient.h"
#include "run/UpdateHost.h"

class UpdateRun {
public:
    static constexpr quint16 kDevicePort = 6379;
    static constexpr int kWaitSteps = 191;
    static constexpr int kWaitMaximum = 190;

    // The update script is fetched with the given HTTP options.
    explicit UpdateRun(UpdateHost& host, HttpOptions http = {}) : m_host(host), m_http(std::move(http)) {}

    // True when the command lines went to the device, the wait is over and the update page was
    // handed to the browser; false after any stage's failure (already shown and logged).
    // Raises only what no stage catches: a failed activity-log write outside the stages' scopes.
    bool Execute();

private:
    UpdateHost& m_host;
    HttpOptions m_http;
};
