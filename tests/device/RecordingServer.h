// A one-connection TCP server on loopback that records every command the client sends, byte for
// byte, and answers each with a scripted reply: whole, in pieces, not at all, or by hanging up. It
// may read slowly, as a busy device does.
#pragma once

#include "fixtures/net/TestSockets.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <thread>

struct ScriptedAnswer {
    enum class Kind { Reply, Close, Silent };
    Kind kind = Kind::Reply;
    QList<QByteArray> segments; // sent one by one, each flushed on its own
    int gapMs = 2;              // pause after each segment

    static ScriptedAnswer Bytes(const QByteArray& reply) { return {Kind::Reply, {reply}}; }
    static ScriptedAnswer Pieces(const QList<QByteArray>& pieces) { return {Kind::Reply, pieces}; }
    static ScriptedAnswer Trickle(const QList<QByteArray>& pieces, int gapMs) {
        return {Kind::Reply, pieces, gapMs};
    }
    static ScriptedAnswer HangUp() { return {Kind::Close, {}}; }
    static ScriptedAnswer Never() { return {Kind::Silent, {}}; }
};

class RecordingServer {
public:
    // readGapMs > 0: reads at most 64 KiB at a time, pausing this long after each, through a small
    // receive buffer, so a large command leaves the client only as fast as that.
    RecordingServer(const QString& address, const QList<ScriptedAnswer>& script, int readGapMs = 0);
    ~RecordingServer();

    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    quint16 Port() const { return m_port; }

    // Waits until the client has closed the connection (or the server hung up itself); false when
    // that did not happen in time. Only then are the recordings below complete.
    bool Finish();
    QList<QByteArray> Commands() const { return m_commands; }
    QByteArray Trailing() const { return m_trailing; } // bytes that formed no whole command

private:
    void Serve();
    bool ReadCommand(TestSockets::Handle connection, QByteArray& buffer);

    TestSockets::Handle m_listener = TestSockets::Invalid;
    quint16 m_port = 0;
    QList<ScriptedAnswer> m_script;
    int m_readGapMs = 0;
    QList<QByteArray> m_commands;
    QByteArray m_trailing;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};
