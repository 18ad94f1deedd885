/*
 * Makes the cloud's half of the identity check for wire tests. It builds an Ed25519 key pair from
 * a 32-byte seed with OpenSSL and signs challenge messages with it. FakeCloud answers the identity
 * endpoint on a scripted server with that signature, and hands every other path to `otherwise` or
 * answers 404. A TlsFront can sit in front and relay TLS traffic to the server's plain port,
 * holding answers back on request. refusingAddress gives a loopback port where nothing listens.
 */
#include "test_cloud.h"

#include "cloud_key.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <algorithm>
#include <openssl/evp.h>

namespace cobaltine::test {

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A new key is built from the raw seed on every call, and the unique_ptr frees it.
PkeyPtr privateKey(const QByteArray& seed) {
    return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(seed.constData()),
                                                size_t(seed.size())),
                   &EVP_PKEY_free);
}

// The folder is fixed when the tests are built. A missing file stops the whole test process, so no
// test runs with empty certificates.
QByteArray tlsFile(const char* name) {
    QFile file(QStringLiteral(COBALTINE_TEST_TLS_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing TLS test file %s", name);
    return file.readAll();
}

} // namespace

// Only the public key is derived here. The seed is kept so that sign can rebuild the private key
// each time.
TestIdentity::TestIdentity(const QByteArray& seed) : m_seed(seed) {
    Q_ASSERT(seed.size() == 32);
    const PkeyPtr key = privateKey(seed);
    // The length is both input and output: 32 is the buffer's capacity, and the key's real length
    // is written back into it.
    size_t length = 32;
    m_publicKey.resize(32);
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(m_publicKey.data()), &length);
}

QString TestIdentity::cloudKey() const {
    return cloudKeyFor(m_publicKey);
}

QByteArray TestIdentity::sign(const QByteArray& message) const {
    const PkeyPtr key = privateKey(m_seed);
    // Ed25519 hashes the message itself, so the context takes no digest and signs in one shot with
    // DigestSign.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
    QByteArray signature(64, Qt::Uninitialized);
    size_t length = 64;
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
    return signature;
}

// Changes the process-wide default, so it must run before the clients whose connections should
// trust the CA.
void trustTestCa() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromData(tlsFile("ca.pem")));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

TlsFront::TlsFront(const QHostAddress& host, quint16 backendPort, bool trusted)
    : m_host(host), m_backendPort(backendPort) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(tlsFile(trusted ? "server.pem" : "untrusted.pem")));
    configuration.setPrivateKey(QSslKey(tlsFile(trusted ? "server.key" : "untrusted.key"), QSsl::Ec));
    // The front does not ask clients for certificates.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server.listen(host, 0);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* front = m_server.nextPendingConnection()) {
            // The backend socket is a child of the client socket, so it is deleted along with it.
            auto* back = new QTcpSocket(front);
            connect(front, &QTcpSocket::readyRead, back, [front, back] { back->write(front->readAll()); });
            // Only backend-to-client bytes pass through toClient, so holding delays answers while
            // requests still flow to the backend.
            connect(back, &QTcpSocket::readyRead, front,
                    [this, front, back] { toClient(front, back->readAll()); });
            connect(back, &QTcpSocket::disconnected, front, [this, front] {
                // While holding, the client connection stays open, so held answers can still reach
                // it when released.
                if (!m_holding) front->disconnectFromHost();
            });
            connect(front, &QTcpSocket::disconnected, front, &QObject::deleteLater);
            back->connectToHost(m_host, m_backendPort);
            // Bytes that arrived with the handshake came before these connections.
            if (front->bytesAvailable()) back->write(front->readAll());
        }
    });
}

void TlsFront::toClient(QTcpSocket* front, const QByteArray& bytes) {
    if (m_holding)
        m_held.append({front, bytes});
    else
        front->write(bytes);
}

void TlsFront::release() {
    m_holding = false;
    // The list is emptied before writing. The QPointer skips sockets that were deleted after they
    // disconnected.
    for (const auto& [front, bytes] : std::exchange(m_held, {}))
        if (front) front->write(bytes);
}

FakeCloud::FakeCloud(TestIdentity identity, const QHostAddress& host, Transport transport)
    : m_identity(std::move(identity)), m_transport(transport), m_server(host) {
    // Https serves the CA-signed certificate and UntrustedHttps serves the self-signed one. Both
    // relay to the scripted server's own port.
    if (transport != Transport::Plain)
        m_front = std::make_unique<TlsFront>(host, m_server.port(), transport == Transport::Https);
    // status, delay and otherwise are read when each request arrives, so changing them between
    // requests takes effect.
    m_server.setHandler([this](const RecordedRequest& request) {
        if (request.path != QStringLiteral("/api/v1/system/identity"))
            return otherwise ? otherwise(request) : ScriptedAnswer::json(404, "{}");
        ScriptedAnswer answer = ScriptedAnswer::json(
            status, identityAnswer(request.query.queryItemValue(QStringLiteral("nonce"))));
        answer.delay = delay;
        return answer;
    });
}

QString FakeCloud::base() const {
    if (!m_front) return m_server.base();
    // Same host as the plain server, but with the TLS front's port.
    return QStringLiteral("https://%1:%2").arg(QUrl(m_server.base()).host()).arg(m_front->port());
}

QByteArray FakeCloud::identityAnswer(const QString& nonce) const {
    const QString cloudKey = m_identity.cloudKey();
    // A forged answer signs the nonce with "x" appended. Every other field stays correct, and only
    // the signature fails for the requested nonce.
    const QString signedNonce = forgeSignature ? nonce + QStringLiteral("x") : nonce;
    QJsonObject answer{
        {QStringLiteral("cloud_id"), cloudKey},
        {QStringLiteral("public_key"), m_identity.publicKeyBase64()},
        {QStringLiteral("signature"),
         QString::fromLatin1(m_identity.sign(challengeMessage(cloudKey, signedNonce)).toBase64())},
    };
    if (productName) answer.insert(QStringLiteral("product_name"), *productName);
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

int FakeCloud::identityRequests() const {
    // Counts every request to the identity path, whatever status it was given.
    return int(
        std::count_if(m_server.requests().begin(), m_server.requests().end(), [](const RecordedRequest& r) {
            return r.path == QStringLiteral("/api/v1/system/identity");
        }));
}

// Binds a free port and closes it again, so the port is free right after, and connecting to it is
// refused.
QString refusingAddress(const QString& scheme) {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port);
}

} // namespace cobaltine::test
