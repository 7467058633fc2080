// What the tests of the velora-fleet executable share: a portable copy of the program in a folder of
// its own, a key store holding what a Velora holds (firmware, a clock four hours behind, an old
// command list), a plain 200 response, and whole files read and written.
#pragma once

#include "fixtures/redis/RedisServerFixture.h"
#include "run/UpdateRun.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

inline QByteArray Ok(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

inline std::unique_ptr<RedisServerFixture> StartDevice(const QString& address) {
    auto device = std::make_unique<RedisServerFixture>(address, UpdateRun::kDevicePort);
    QString error;
    if (!device->Start(&error))
        qFatal("%s", qPrintable(error));
    device->Set("firmware", "2.4.0");
    device->Set("rpi-timestamp", QByteArray::number(QDateTime::currentSecsSinceEpoch() - 4 * 3600));
    device->Push("dcmds", {"old"});
    return device;
}

// A portable copy of the program, as an unpacked folder has it (the window's settings file and log
// beside it, when the test names the window).
struct Copy {
    QTemporaryDir dir;
    QString program;

    Copy() {
        program = dir.filePath(QFileInfo(QStringLiteral(VELORA_FLEET_EXE)).fileName());
        if (!QFile::copy(QStringLiteral(VELORA_FLEET_EXE), program))
            qFatal("cannot copy %s", VELORA_FLEET_EXE);
    }
    QString Beside(const QString& name) const { return dir.filePath(name); }
#ifdef VELORA_WINDOW_NAME
    QString Settings() const {
        return Beside(QStringLiteral(VELORA_WINDOW_NAME ".cfg"));
    }
    QString Log() const {
        return Beside(QStringLiteral(VELORA_WINDOW_NAME ".log"));
    }
#endif
};

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
