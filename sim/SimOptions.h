// SimOptions: what velora-sim serves and where, from its command line.
#pragma once

#include "loopback/Addresses.h"
#include "sim/FleetPlan.h"

#include <QString>
#include <QStringList>

struct SimOptions {
    QString address; // device address; empty: the first free one of 127.0.0.2 .. 127.0.0.99
    QString serial = QStringLiteral("VEL-0001");
    QString firmware = QStringLiteral("2.4.0");
    qint64 clockOffset = -3 * 3600; // device clock minus PC clock, in seconds
    quint16 pagePort = Loopback::UpdatePagePort;
    QString cloudAddress; // empty: the address of the built-in cloud host
    quint16 lookupPort = Loopback::LookupPort;
    bool lookup = true;
    QString scriptAddress; // empty: the cloud address
    quint16 scriptPort = Loopback::ScriptPort;
    QString scriptFile;        // empty: the built-in sample script
    bool tamperScript = false; // serve a script that differs from what was signed
    QString readyFile;         // written once everything serves
    // A fleet instead of the one device above (address, serial, firmware and clock offset then
    // unused): this many devices from firstAddress up, the last of them as mix says. 0: no fleet.
    int devices = 0;
    FleetPlan::Mix mix;
    QString firstAddress = QString::fromLatin1(Loopback::SimFleetFirst);

    bool IsFleet() const { return devices > 0; }

    // Raises SimError on an unknown option or a value that does not fit.
    static SimOptions Parse(const QStringList& arguments);
};
