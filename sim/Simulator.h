// TSimulator: the simulated Velora device (key store, command processor, update page) and cloud
// (address lookup, update script), started and stopped as one.
#pragma once

#include "CommandProcessor.h"
#include "DeviceJournal.h"
#include "HttpService.h"
#include "KeyStoreServer.h"
#include "SimOptions.h"

#include <QObject>

#include <memory>

class TSimulator : public QObject {
    Q_OBJECT
public:
    explicit TSimulator(TSimOptions options, QObject* parent = nullptr);
    ~TSimulator() override;

    // Starts everything or raises ESimError, having stopped what had started.
    void Start();
    void Stop();

    // What a person (and the ready file) is told about what is served.
    QStringList Summary() const;

private:
    QByteArray ReadScript() const;
    void WriteReadyFile() const;

    TSimOptions options_;
    QString cloudAddress_;
    QString scriptAddress_;
    bool lookupServed_ = false;
    int scriptLines_ = 0;
    TDeviceJournal journal_;
    std::unique_ptr<TKeyStoreServer> keyStore_;
    std::unique_ptr<TCommandProcessor> processor_;
    THttpService page_;
    THttpService lookup_;
    THttpService script_;
};
