// The address lookup: one GET, then settings writes and one box.
#include "run/AddressLookup.h"

#include "cloud/HttpBodyTooLarge.h"
#include "settings/SettingsKeys.h"

#include <QUrl>

namespace AddressLookup {

namespace {

// No address comes near this length: a longer reply is not one, and shown or stored it would only
// swamp the box and the settings file.
constexpr qsizetype kMaxAddress = 1024;

} // namespace

QString DefaultServiceBase() {
    return QStringLiteral("http://" VELORA_CLOUD_HOST ":1880");
}

QString LookupUrl(const QString& serviceBase, const QString& serial) {
    return serviceBase + QStringLiteral("/api1?serial=") +
           QString::fromLatin1(QUrl::toPercentEncoding(serial)) + QStringLiteral("&f=LocalIP");
}

Outcome Run(LookupHost& host, const QString& serviceBase, const HttpOptions& http) {
    const QString serial = host.Serial();
    if (serial.isEmpty()) {
        host.ShowError(QStringLiteral("Enter Velora-Serial!"));
        return Outcome::NoSerial;
    }
    // One scope for every kind of failure: a failed GET and a failed settings write give the same
    // box, the reason untold.
    try {
        // No reply longer than any address (in any charset) is read whole; one that is is no
        // address either.
        HttpOptions lookupHttp = http;
        lookupHttp.maxBodyBytes = 4 * kMaxAddress;
        QString reply;
        bool tooLong = false;
        const QString url = LookupUrl(serviceBase, serial);
        host.RunAside([&] {
            try {
                reply = HttpGet(url, lookupHttp);
            } catch (const HttpBodyTooLarge&) {
                tooLong = true;
            }
        });
        host.WriteSetting(SettingsKeys::Serial.name, serial);
        if (!tooLong && !reply.isEmpty() && reply != u"unknown" && reply.size() <= kMaxAddress) {
            host.WriteSetting(SettingsKeys::Ip.name, reply);
            host.SetAddress(reply);
            host.ShowInformation(QStringLiteral("IP-address found: ") + reply);
            return Outcome::Found;
        }
        host.ShowError(QStringLiteral("No IP-address found for serial \"") + serial + QStringLiteral("\"!"));
        return Outcome::NotFound;
    } catch (...) {
        host.ShowError(QStringLiteral("No connection to Cloudserver!"));
        return Outcome::NoAnswer;
    }
}

} // namespace AddressLookup
