// TSimOptions: what velora-sim serves and where, from its command line.
#pragma once

#include <QString>
#include <QStringList>

struct TSimOptions {
    QString address; // device address; empty: the first free 127.0.0.x from 127.0.0.2 up
    QString serial = QStringLiteral("VEL-0001");
    QString firmware = QStringLiteral("2.4.0");
    qint64 clockOffset = -3 * 3600; // device clock minus PC clock, in seconds
    quint16 pagePort = 8080;
    QString cloudAddress; // empty: the address of the built-in cloud host
    quint16 lookupPort = 1880;
    bool lookup = true;
    QString scriptAddress; // empty: the cloud address
    quint16 scriptPort = 8081;
    QString scriptFile; // empty: the built-in sample script
    QString readyFile;  // written once everything serves

    // Raises ESimError on an unknown option or a value that does not fit.
    static TSimOptions Parse(const QStringList& arguments);
};
