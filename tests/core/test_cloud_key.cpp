// Cloud keys: normalising typed text, deriving the key from a public key, and checking identity
// proofs.
#include "cloud_key.h"
#include "test_cloud.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// RFC 8032, section 7.1, test 1.
const QByteArray rfcSeed =
    QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
// The expected signature of the empty message under rfcSeed, checked in testSignerIsPlainEd25519.
const QByteArray rfcEmptyMessageSignature = QByteArray::fromHex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701"
    "cf9b46bd25bf5f0595bbe24655141438e7a100b");

} // namespace

class CloudKeyTest : public QObject {
    Q_OBJECT

private slots:
    void normalize_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("key"); // empty: not a Cloud key
        // An empty expected value means normalizeCloudKey returns no value. Otherwise the result
        // is upper case and grouped 4-4-4 with dashes.
        QTest::newRow("lower case with spaces") << "k7qm 2xpa 9dtr"
                                                << "K7QM-2XPA-9DTR";
        QTest::newRow("no separators") << "K7QM2XPA9DTR"
                                       << "K7QM-2XPA-9DTR";
        QTest::newRow("dots") << "K7QM.2XPA.9DTR"
                              << "K7QM-2XPA-9DTR";
        // Spaces, dashes and dots are all dropped wherever they stand, and the remaining 12
        // characters are regrouped.
        QTest::newRow("separators anywhere") << " -K7Q M2X.PA9D-TR- "
                                             << "K7QM-2XPA-9DTR";
        QTest::newRow("O read as zero") << "K7QM-2XPA-9DTO"
                                        << "K7QM-2XPA-9DT0";
        QTest::newRow("I and L read as one") << "i7qm-2xpa-9dtl"
                                             << "17QM-2XPA-9DT1";
        // U is not accepted, so the whole input is refused rather than corrected.
        QTest::newRow("U is no key letter") << "K7QM-2XPA-9DTU"
                                            << "";
        // Colon, slash and tab are not separators, so any of them makes the input refused.
        QTest::newRow("colon") << "K7QM:2XPA-9DTR"
                               << "";
        QTest::newRow("slash") << "K7QM/2XPA-9DTR"
                               << "";
        QTest::newRow("tab") << "K7QM\t2XPA-9DTR"
                             << "";
        // Exactly 12 key characters must remain once the separators are gone: 11 and 13 both fail.
        QTest::newRow("11 characters") << "K7QM-2XPA-9DT"
                                       << "";
        QTest::newRow("13 characters") << "K7QM-2XPA-9DTRA"
                                       << "";
        // A non-ASCII letter is refused, not folded to a plain letter.
        QTest::newRow("letter outside ASCII") << QString::fromUtf8("K7QM-2XPA-9DTÉ") << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("IP address of twelve digits") << "192.168.100.200"
                                                     << "1921-6810-0200";
        // The colon before the port makes it fail.
        QTest::newRow("IP address with a port") << "192.168.100.200:8080"
                                                << "";
        QTest::newRow("URL") << "http://K7QM-2XPA-9DTR"
                             << "";
    }
    void normalize() {
        QFETCH(QString, typed);
        QFETCH(QString, key);
        const std::optional<QString> normalized = normalizeCloudKey(typed);
        // value_or maps "not a key" to the empty string used in the table.
        QCOMPARE(normalized.value_or(QString()), key);
    }

    void keyForPublicKey_data() {
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QString>("key");
        QTest::newRow("zero key") << QByteArray(32, '\0') << "CSM7-NBFR-CAYQ";
        // The public key from the RFC case, given as Base64, maps to a fixed key.
        QTest::newRow("RFC 8032 test 1")
            << QByteArray::fromBase64("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=") << "47Z3-3QX1-AJH6";
    }
    void keyForPublicKey() {
        QFETCH(QByteArray, publicKey);
        QFETCH(QString, key);
        QCOMPARE(cloudKeyFor(publicKey), key);
        // cloudKeyFor already yields the normalised form, so normalising it changes nothing.
        QCOMPARE(normalizeCloudKey(key), key);
    }

    void challengeBytes() {
        // The message is a fixed first line, then the key, then the nonce, joined by "\n" with no
        // newline at the end.
        QCOMPARE(challengeMessage(QStringLiteral("K7QM-2XPA-9DTR"), QStringLiteral("abc_-")),
                 QByteArray("privatecloud-identity-v1\nK7QM-2XPA-9DTR\nabc_-"));
        // Inserted as given: normalising is the caller's business.
        QCOMPARE(challengeMessage(QStringLiteral("k7qm2xpa9dtr"), QString()),
                 QByteArray("privatecloud-identity-v1\nk7qm2xpa9dtr\n"));
    }

    // Matching the RFC public key and signature shows that TestIdentity signs as plain Ed25519,
    // which the signatures built in verify_data depend on.
    void testSignerIsPlainEd25519() {
        const TestIdentity rfc(rfcSeed);
        QCOMPARE(rfc.publicKeyBase64(), QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="));
        QCOMPARE(rfc.sign(QByteArray()), rfcEmptyMessageSignature);
    }

    void verify_data() {
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QString>("cloudKey");
        QTest::addColumn<QString>("nonce");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<bool>("valid");

        const TestIdentity cloud(rfcSeed);
        const TestIdentity other = TestIdentity::fromByte('\x07');
        const QString nonce = QStringLiteral("AAAAbbbbCCCC-_09");
        // The one valid proof: the cloud signs the challenge for its own key and this nonce. Each
        // row after it changes a single input.
        const QByteArray signature = cloud.sign(challengeMessage(cloud.cloudKey(), nonce));

        QTest::newRow("valid") << cloud.publicKey() << cloud.cloudKey() << nonce << signature << true;
        QTest::newRow("another nonce") << cloud.publicKey() << cloud.cloudKey()
                                       << QStringLiteral("AAAAbbbbCCCC-_0X") << signature << false;
        QByteArray flipped = signature;
        // Flips the lowest bit of byte 10 of the signature.
        flipped[10] = char(flipped[10] ^ 1);
        QTest::newRow("altered signature")
            << cloud.publicKey() << cloud.cloudKey() << nonce << flipped << false;
        // Wrong lengths are refused outright: a 31-byte key, and signatures of 63 or 65 bytes.
        QTest::newRow("31-byte key") << cloud.publicKey().left(31) << cloud.cloudKey() << nonce << signature
                                     << false;
        QTest::newRow("63-byte signature")
            << cloud.publicKey() << cloud.cloudKey() << nonce << signature.left(63) << false;
        QTest::newRow("65-byte signature")
            << cloud.publicKey() << cloud.cloudKey() << nonce << signature + 'x' << false;
        // The signature checks out for the key, but the key is not the one the Cloud key names.
        const QByteArray otherSigned = cloud.sign(challengeMessage(other.cloudKey(), nonce));
        QTest::newRow("key of another Cloud key")
            << cloud.publicKey() << other.cloudKey() << nonce << otherSigned << false;
        // The signature is consistent with the ungrouped key text, but the proof still fails
        // because the Cloud key is not in grouped form.
        QTest::newRow("Cloud key not in grouped form")
            << cloud.publicKey() << cloud.cloudKey().remove(QLatin1Char('-')) << nonce
            << cloud.sign(challengeMessage(cloud.cloudKey().remove(QLatin1Char('-')), nonce)) << false;
    }
    void verify() {
        QFETCH(QByteArray, publicKey);
        QFETCH(QString, cloudKey);
        QFETCH(QString, nonce);
        QFETCH(QByteArray, signature);
        QFETCH(bool, valid);
        QCOMPARE(verifyIdentity(publicKey, cloudKey, nonce, signature), valid);
    }

    void nonces() {
        // Exactly 16 characters from the URL-safe Base64 alphabet.
        const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{16}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString nonce = randomNonce();
            QVERIFY2(urlSafe.match(nonce).hasMatch(), qPrintable(nonce));
            seen.insert(nonce);
        }
        // All 200 nonces must be different.
        QCOMPARE(seen.size(), 200);
    }
};

QTEST_GUILESS_MAIN(CloudKeyTest)
#include "test_cloud_key.moc"
