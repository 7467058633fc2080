// The address lookup behind btnSearch against a lookup server on loopback, with a recorder in the
// window's place: every box, the order of the settings writes and the address field.
#include "run/AddressLookup.h"
#include "fixtures/http/RawHttpServer.h"
#include "loopback/Addresses.h"

#include <QTest>

#include <stdexcept>

namespace {

// Keeps every call in order, e.g. "write SERIAL=X", "address 1.2.3.4", "error ...", "info ...".
class RecorderHost : public LookupHost {
public:
    QString serial;
    QString failingKey; // a write of this key raises, as a full disk would
    QStringList events;

    QString Serial() override { return serial; }
    void SetAddress(const QString& address) override { events.append("address " + address); }
    void WriteSetting(const QString& key, const QString& value) override {
        // Raises before the event is kept, so a failed write leaves no trace in events. The
        // default empty key matches none of the settings written here.
        if (key == failingKey)
            throw std::runtime_error("In settings.cfg kann nicht geschrieben werden");
        events.append("write " + key + "=" + value);
    }
    void ShowError(const QString& text) override { events.append("error " + text); }
    void ShowInformation(const QString& text) override { events.append("info " + text); }
    // Runs the work at once on the calling thread, so events is complete and in order when the
    // lookup returns.
    void RunAside(const std::function<void()>& work) override { work(); }
};

} // namespace

// Each row scripts one server reply and the full list of host calls it must lead to. The list is
// compared as a whole, so a missing, extra or swapped call fails the row. Between them the rows
// pin the sequence: request, status check, SERIAL written, reply judged, IP written, address field
// set, information box.
class AddressLookupTest : public QObject {
    Q_OBJECT

private slots:
    void lookup_data();
    void lookup();
    void emptySerialMakesNoRequest();
    void unreachableService();
};

void AddressLookupTest::lookup_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("failingKey");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QStringList>("events");

    const QString noConnection = "error No connection to Cloudserver!";
    QTest::newRow("found") << "VEL0815" << RawHttpServer::TextResponse("200 OK", "192.168.1.20") << ""
                           << QByteArray("/api1?serial=VEL0815&f=LocalIP")
                           << QStringList{"write SERIAL=VEL0815", "write IP=192.168.1.20",
                                          "address 192.168.1.20", "info IP-address found: 192.168.1.20"};
    // The reply "unknown" means no address is on record. SERIAL has been written by then, so the
    // serial is kept although the lookup found nothing.
    QTest::newRow("unknown") << "VEL0815" << RawHttpServer::TextResponse("200 OK", "unknown") << ""
                             << QByteArray("/api1?serial=VEL0815&f=LocalIP")
                             << QStringList{"write SERIAL=VEL0815",
                                            "error No IP-address found for serial \"VEL0815\"!"};
    // The comparison with "unknown" is case-sensitive: a capital U makes the reply an ordinary
    // address that is written and shown.
    QTest::newRow("Unknown is an address")
        << "VEL0815" << RawHttpServer::TextResponse("200 OK", "Unknown") << ""
        << QByteArray("/api1?serial=VEL0815&f=LocalIP")
        << QStringList{"write SERIAL=VEL0815", "write IP=Unknown", "address Unknown",
                       "info IP-address found: Unknown"};
    // An empty body is treated like "unknown", so IP is not overwritten with an empty value.
    QTest::newRow("empty body") << "VEL0815" << RawHttpServer::TextResponse("200 OK", "") << ""
                                << QByteArray("/api1?serial=VEL0815&f=LocalIP")
                                << QStringList{"write SERIAL=VEL0815",
                                               "error No IP-address found for serial \"VEL0815\"!"};
    // 1024 characters is the longest reply taken as an address; the next row adds one more, 1025,
    // and gets the error box instead.
    const QByteArray longest(1024, '1');
    QTest::newRow("1024 characters are an address")
        << "VEL0815" << RawHttpServer::TextResponse("200 OK", longest) << ""
        << QByteArray("/api1?serial=VEL0815&f=LocalIP")
        << QStringList{"write SERIAL=VEL0815", "write IP=" + longest, "address " + longest,
                       "info IP-address found: " + longest};
    QTest::newRow("over 1024 characters is no address")
        << "VEL0815" << RawHttpServer::TextResponse("200 OK", longest + '1') << ""
        << QByteArray("/api1?serial=VEL0815&f=LocalIP")
        << QStringList{"write SERIAL=VEL0815", "error No IP-address found for serial \"VEL0815\"!"};
    // A reply far beyond any address is not even read whole.
    QTest::newRow("a megabyte is no address")
        << "VEL0815" << RawHttpServer::TextResponse("200 OK", QByteArray(1 << 20, '1')) << ""
        << QByteArray("/api1?serial=VEL0815&f=LocalIP")
        << QStringList{"write SERIAL=VEL0815", "error No IP-address found for serial \"VEL0815\"!"};
    // The body says "unknown", yet the box is the one for a failed connection: the status is
    // judged before the body. SERIAL is not written either, so nothing is stored until a good
    // reply has come.
    QTest::newRow("404") << "VEL0815"
                         << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nunknown") << ""
                         << QByteArray("/api1?serial=VEL0815&f=LocalIP") << QStringList{noConnection};
    QTest::newRow("500") << "VEL0815" << QByteArray("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n") << ""
                         << QByteArray("/api1?serial=VEL0815&f=LocalIP") << QStringList{noConnection};
    const QString injection = "1.2.3.4\r\ncloudserver=http://x";
    QTest::newRow("reply used verbatim")
        << "VEL0815" << RawHttpServer::TextResponse("200 OK", injection.toLatin1()) << ""
        << QByteArray("/api1?serial=VEL0815&f=LocalIP")
        << QStringList{"write SERIAL=VEL0815", "write IP=" + injection, "address " + injection,
                       "info IP-address found: " + injection};
    // The serial is percent-encoded for the request only: & becomes %26, = becomes %3D and #
    // becomes %23, so f=LocalIP stays the one f parameter. The setting and the box carry the text
    // as typed.
    QTest::newRow("serial cannot add or cut parameters")
        << "A&f=x#y" << RawHttpServer::TextResponse("200 OK", "unknown") << ""
        << QByteArray("/api1?serial=A%26f%3Dx%23y&f=LocalIP")
        << QStringList{"write SERIAL=A&f=x#y", "error No IP-address found for serial \"A&f=x#y\"!"};
    // Blanks are not trimmed: two of them go out as %20%20 and are stored as they are. Only a
    // serial without any characters is refused.
    QTest::newRow("blank serial is a serial")
        << "  " << RawHttpServer::TextResponse("200 OK", "unknown") << ""
        << QByteArray("/api1?serial=%20%20&f=LocalIP")
        << QStringList{"write SERIAL=  ", "error No IP-address found for serial \"  \"!"};
    // The request has already been answered when the write raises. The exception does not leave
    // Run but ends in the connection box, and neither the IP write nor the address field follows.
    QTest::newRow("SERIAL write fails")
        << "VEL0815" << RawHttpServer::TextResponse("200 OK", "192.168.1.20") << "SERIAL"
        << QByteArray("/api1?serial=VEL0815&f=LocalIP") << QStringList{noConnection};
    // SERIAL stays written when the IP write raises; nothing is rolled back. The address field is
    // left alone because it is set only after IP has been stored.
    QTest::newRow("IP write fails") << "VEL0815" << RawHttpServer::TextResponse("200 OK", "192.168.1.20")
                                    << "IP" << QByteArray("/api1?serial=VEL0815&f=LocalIP")
                                    << QStringList{"write SERIAL=VEL0815", noConnection};
}

void AddressLookupTest::lookup() {
    QFETCH(QString, serial);
    QFETCH(QByteArray, reply);
    QFETCH(QString, failingKey);
    QFETCH(QByteArray, target);
    QFETCH(QStringList, events);
    // A new server for each row starts with no connections counted, which the count of 1 below
    // relies on.
    RawHttpServer service(Loopback::LookupService);
    service.SetReply(reply);
    RecorderHost host;
    host.serial = serial;
    host.failingKey = failingKey;

    AddressLookup::Run(host, service.Base());

    QCOMPARE(host.events, events);
    // One lookup makes exactly one connection, also for the error rows: a 404 or 500 is not tried
    // again.
    QCOMPARE(service.ConnectionCount(), 1);
    // The request is compared byte for byte, so header order, spelling and the closing blank line
    // all count. A change to any header the lookup sends has to be made here too.
    QCOMPARE(service.LastRequest(),
             "GET " + target + " HTTP/1.1\r\nHost: " + service.HostAndPort().toLatin1() +
                 "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"
                 "\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
}

void AddressLookupTest::emptySerialMakesNoRequest() {
    RawHttpServer service(Loopback::LookupService);
    // A good reply stands ready, so a request sent in spite of the empty serial would show up as
    // writes and an information box, not just as a connection.
    service.SetReply(RawHttpServer::TextResponse("200 OK", "192.168.1.20"));
    RecorderHost host;

    AddressLookup::Run(host, service.Base());

    QCOMPARE(host.events, QStringList{"error Enter Velora-Serial!"});
    QCOMPARE(service.ConnectionCount(), 0);
}

// Nothing listens on the port any more: the connection is refused.
void AddressLookupTest::unreachableService() {
    QString base;
    {
        RawHttpServer gone(Loopback::LookupGone);
        // The URL is copied out while the server lives; the scope then closes it, so the lookup
        // below gets a well-formed address with no listener behind it.
        base = gone.Base();
    }
    RecorderHost host;
    host.serial = "VEL0815";

    AddressLookup::Run(host, base);

    // The box is the same as for a 404, and again SERIAL is not written.
    QCOMPARE(host.events, QStringList{"error No connection to Cloudserver!"});
}

QTEST_GUILESS_MAIN(AddressLookupTest)
#include "AddressLookupTest.moc"
