// The address lookup behind btnSearch: asks the cloud lookup service for the device's local
// address by its serial, remembers serial and address, and tells the user in a box.
#pragma once

#include "cloud/HttpClient.h"
#include "run/LookupHost.h"

#include <QString>

namespace AddressLookup {

// "http://" + the build's cloud host + ":1880".
QString DefaultServiceBase();

// The service's URL for this serial. The serial is percent-encoded into the query (UTF-8, every
// character outside A-Z a-z 0-9 - . _ ~), so "&" or "#" in it cannot add or cut parameters.
QString LookupUrl(const QString& serviceBase, const QString& serial);

// How a lookup ended, for a caller that may ask again: only one that got no answer is worth it.
enum class Outcome {
    Found,
    NoSerial, // nothing to look up
    NotFound, // the service answered, with no address for the serial
    NoAnswer, // no connection, no reply or a failed status: "No connection to Cloudserver!"
};

// The whole click: every box, settings write and field change, against the service at serviceBase.
// Never raises.
Outcome Run(LookupHost& host, const QString& serviceBase = DefaultServiceBase(),
            const HttpOptions& http = {});

} // namespace AddressLookup
