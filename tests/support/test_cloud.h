// A cloud's side of the identity proof for wire tests: an Ed25519 key pair that signs challenges,
// a loopback server that answers the identity endpoint with it, and a TLS front with a test CA.
#pragma once

#include "scripted_server.h"

#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <memory>
#include <optional>

namespace cobaltine::test {

// An Ed25519 key pair made from a 32-byte seed.
class TestIdentity {
public:
    explicit TestIdentity(const QByteArray& seed);
    // The seed of 32 copies of one byte: a different byte is a different cloud.
    static TestIdentity fromByte(char byte) { return TestIdentity(QByteArray(32, byte)); }

    const QByteArray& publicKey() const { return m_publicKey; }
    QString publicKeyBase64() const { return QString::fromLatin1(m_publicKey.toBase64()); }
    QString cloudKey() const;
    // A plain Ed25519 signature (64 bytes).
    QByteArray sign(const QByteArray& message) const;

private:
    QByteArray m_seed;
    QByteArray m_publicKey;
};

// Adds the test CA to the process's default TLS configuration, so servers with server.pem are
// trusted the way the platform trusts a real certificate.
void trustTestCa();

// Accepts TLS on its own port and passes the bytes through to a plain port on the same host.
class TlsFront : public QObject {
    Q_OBJECT
public:
    // trusted: a certificate signed by the test CA; otherwise a self-signed one.
    TlsFront(const QHostAddress& host, quint16 backendPort, bool trusted = true);
    quint16 port() const { return m_server.serverPort(); }
    // While held, answers are kept back from the client; releasing sends what was kept.
    void hold() { m_holding = true; }
    void release();

private:
    void toClient(QTcpSocket* front, const QByteArray& bytes);

    QSslServer m_server;
    QHostAddress m_host;
    quint16 m_backendPort;
    bool m_holding = false;
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> m_held;
};

// A server that proves a cloud's identity at "/api/v1/system/identity", plain or behind TLS.
class FakeCloud {
public:
    enum class Transport { Plain, Https, UntrustedHttps };

    explicit FakeCloud(TestIdentity identity, const QHostAddress& host = QHostAddress::LocalHost,
                       Transport transport = Transport::Plain);

    // How the next answers look.
    std::optional<QString> productName = QStringLiteral("Cobaltine Server");
    std::chrono::milliseconds delay{0};
    bool forgeSignature = false; // signs another nonce
    int status = 200;
    // Answers every other request; 404 without it.
    std::function<ScriptedAnswer(const RecordedRequest&)> otherwise;

    QString base() const;
    ScriptedServer& server() { return m_server; }
    // Https only: keeps answers back until released, so a test decides when the proof arrives.
    void holdAnswers() { m_front->hold(); }
    void releaseAnswers() { m_front->release(); }
    const TestIdentity& identity() const { return m_identity; }
    // The JSON identity answer for a nonce, as this cloud gives it.
    QByteArray identityAnswer(const QString& nonce) const;
    int identityRequests() const;

private:
    TestIdentity m_identity;
    Transport m_transport;
    ScriptedServer m_server;
    std::unique_ptr<TlsFront> m_front;
};

// A loopback address where nothing listens: connecting is refused at once.
QString refusingAddress(const QString& scheme = QStringLiteral("http"));

} // namespace cobaltine::test
