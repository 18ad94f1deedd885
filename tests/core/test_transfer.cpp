// The device transfer channel: method names and arguments, the fallbacks without a native side
// and for null answers, native errors passed through, item numbers, and the incoming calls.
#include "errors.h"
#include "platform/method_channel.h"
#include "run_sync.h"
#include "vesp_transfer/transfer.h"

#include <QSignalSpy>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// The channel name as a QString, used both to install handlers and to deliver incoming calls.
const QString channel = QString::fromLatin1(Transfer::channelName);

// A native side that records each call and answers every method with the same value.
struct Recorder {
    // The calls in the order they were made, each with its method name and arguments.
    QList<std::pair<QString, QVariant>> calls;
    void install(QVariant answer) {
        // The handler captures this, so the Recorder must outlive it. Cleanup removes the handler
        // after each test, and calling install again replaces the earlier handler.
        MethodChannel::setHandler(channel, [this, answer](const QString& method, const QVariant& arguments) {
            calls.append({method, arguments});
            return answerWith(answer);
        });
    }
    static QCoro::Task<QVariant> answerWith(QVariant answer) { co_return answer; }
};

// The co_return makes this a coroutine, so the exception travels in the task to whoever awaits it.
QCoro::Task<QVariant> failing(QString message) {
    throw PlatformException(message);
    co_return QVariant();
}

// Runs every call once and describes what each gave, in one line per call.
QStringList everyCall() {
    // The order of calls here matches both fallbacks and the list of method names checked in
    // aNullAnswerGivesTheSameFallbacks.
    QStringList out;
    out << QStringLiteral("listMedia %1").arg(runSync(Transfer::listMedia(5)).size());
    out << QStringLiteral("listTree %1").arg(runSync(Transfer::listFolder(QStringLiteral("t"))).size());
    out << QStringLiteral("read %1").arg(runSync(Transfer::read(QStringLiteral("u"), 2, 3)).size());
    // The sha256 fallback is an exception, so it is reported by its message rather than by a
    // value.
    try {
        runSync(Transfer::sha256(QStringLiteral("u")));
        out << QStringLiteral("sha256 hashed");
    } catch (const HashingUnavailable& e) {
        out << QStringLiteral("sha256 ") + e.message();
    }
    const Conditions c = runSync(Transfer::conditions());
    // The three flags are written as digits, so all three true reads "111".
    out << QStringLiteral("conditions %1%2%3").arg(c.connected).arg(c.unmetered).arg(c.charging);
    out << QStringLiteral("takeShared %1").arg(runSync(Transfer::takeShared()).size());
    out << QStringLiteral("deviceName %1")
               .arg(runSync(Transfer::deviceName()).value_or(QStringLiteral("none")));
    out << QStringLiteral("hasMediaPermission %1").arg(runSync(Transfer::hasMediaPermission()));
    out << QStringLiteral("requestMediaPermission %1").arg(runSync(Transfer::requestMediaPermission()));
    out << QStringLiteral("saveToMedia %1")
               .arg(runSync(Transfer::saveToMedia(QStringLiteral("image/png"), QStringLiteral("a.png"),
                                                  QStringLiteral("/tmp/a.png"), QStringLiteral("Pictures")))
                        .value_or(QStringLiteral("none")));
    out << QStringLiteral("deleteDocuments %1")
               .arg(runSync(Transfer::deleteFolderItems({QStringLiteral("u")})));
    out << QStringLiteral("deleteMedia %1").arg(runSync(Transfer::deleteLibraryItems({QStringLiteral("u")})));
    return out;
}

// Every list is empty and every flag false, except the conditions, which fall back to all three
// true.
const QStringList fallbacks{
    QStringLiteral("listMedia 0"),
    QStringLiteral("listTree 0"),
    QStringLiteral("read 0"),
    QStringLiteral("sha256 hashing is not available here"),
    QStringLiteral("conditions 111"),
    QStringLiteral("takeShared 0"),
    QStringLiteral("deviceName none"),
    QStringLiteral("hasMediaPermission 0"),
    QStringLiteral("requestMediaPermission 0"),
    QStringLiteral("saveToMedia none"),
    QStringLiteral("deleteDocuments 0"),
    QStringLiteral("deleteMedia 0"),
};

} // namespace

class TransferTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test, so no handler outlives the Recorder it points to and the next test
    // starts with no native side.
    void cleanup() { MethodChannel::setHandler(channel, {}); }

    void withoutNativeSideEveryCallGivesItsFallback() {
        // Cleared explicitly because this test may run before any cleanup has happened.
        MethodChannel::setHandler(channel, {});
        QCOMPARE(everyCall(), fallbacks);
    }

    void aNullAnswerGivesTheSameFallbacks() {
        Recorder native;
        native.install(QVariant());
        QCOMPARE(everyCall(), fallbacks);
        QStringList methods;
        for (const auto& [method, arguments] : native.calls)
            methods << method;
        // Some wire names differ from the C++ calls: listFolder sends listTree, deleteFolderItems
        // sends deleteDocuments and deleteLibraryItems sends deleteMedia.
        QCOMPARE(methods, (QStringList{"listMedia", "listTree", "read", "sha256", "conditions", "takeShared",
                                       "deviceName", "hasMediaPermission", "requestMediaPermission",
                                       "saveToMedia", "deleteDocuments", "deleteMedia"}));
        // The indices follow the order of everyCall: 0 listMedia, 1 listTree, 2 read, 3 sha256, 9
        // saveToMedia, 10 and 11 the two deletes.
        QCOMPARE(native.calls[0].second.toMap(), (QVariantMap{{"since", 5}}));
        QCOMPARE(native.calls[1].second.toMap(), (QVariantMap{{"uri", "t"}}));
        QCOMPARE(native.calls[2].second.toMap(), (QVariantMap{{"uri", "u"}, {"offset", 2}, {"length", 3}}));
        QCOMPARE(native.calls[3].second.toMap(), (QVariantMap{{"uri", "u"}}));
        QCOMPARE(native.calls[9].second.toMap(),
                 (QVariantMap{
                     {"path", "/tmp/a.png"}, {"name", "a.png"}, {"mime", "image/png"}, {"rel", "Pictures"}}));
        QCOMPARE(native.calls[10].second.toMap().value("uris").toStringList(), QStringList{"u"});
        QCOMPARE(native.calls[11].second.toMap().value("uris").toStringList(), QStringList{"u"});
    }

    void answersAreConverted() {
        Recorder native;
        // One map answers both calls. The size 12.9 becomes 12, and unmetered sent as 1 and
        // charging sent as "true" both count as false.
        native.install(QVariantMap{
            {"sha256", "ab"}, {"size", 12.9}, {"connected", true}, {"unmetered", 1}, {"charging", "true"}});
        QCOMPARE(runSync(Transfer::sha256(QStringLiteral("u"))), (std::pair<QString, qint64>("ab", 12)));
        // Each condition holds only when sent as the flag true.
        const Conditions c = runSync(Transfer::conditions());
        QVERIFY(c.connected && !c.unmetered && !c.charging);

        native.install(
            QVariantList{QVariantMap{{"uri", "content://1"}}, QVariantMap{{"uri", "content://2"}}});
        const QList<PhoneItem> items = runSync(Transfer::listMedia(0));
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[1].uri(), QStringLiteral("content://2"));

        // A single entry that is not a map fails the whole list with FormatError instead of being
        // skipped.
        native.install(QVariantList{QVariantMap{{"uri", "content://1"}}, QStringLiteral("not an item")});
        QVERIFY_THROWS_EXCEPTION(FormatError, runSync(Transfer::listFolder(QStringLiteral("t"))));

        // The same true answer serves both boolean calls, and 3.0 gives the count 3.
        native.install(true);
        QVERIFY(runSync(Transfer::deleteLibraryItems({})));
        QVERIFY(runSync(Transfer::hasMediaPermission()));
        native.install(3.0);
        QCOMPARE(runSync(Transfer::deleteFolderItems({})), 3);
        // Any string answer is taken as the device name.
        native.install(QStringLiteral("content://media/9"));
        QCOMPARE(runSync(Transfer::deviceName()), std::optional<QString>("content://media/9"));
    }

    void nativeErrorsReachTheCallerUnchanged() {
        // Every method fails with the same PlatformException.
        MethodChannel::setHandler(channel, [](const QString&, const QVariant&) {
            return failing(QStringLiteral("Permission to the folder was revoked"));
        });
        // Each pass must throw before QFAIL is reached. The catch checks that the message arrives
        // unchanged.
        for (int call = 0; call < 3; ++call) {
            try {
                if (call == 0) runSync(Transfer::listFolder(QStringLiteral("t")));
                if (call == 1) runSync(Transfer::sha256(QStringLiteral("u")));
                if (call == 2) runSync(Transfer::conditions());
                QFAIL("the native error was swallowed");
            } catch (const PlatformException& e) {
                QCOMPARE(e.message(), QStringLiteral("Permission to the folder was revoked"));
            }
        }
    }

    // Each row's value is used as both the modified time and the size of one item.
    void itemNumbers_data() {
        QTest::addColumn<QVariant>("value");
        // The minimum qint64 marks "no number", since none of the rows can produce it.
        const qint64 none = std::numeric_limits<qint64>::min();
        QTest::addColumn<qint64>("expected"); // none: no number
        QTest::newRow("integer") << QVariant(qint64(5'000'000'000)) << qint64(5'000'000'000);
        QTest::newRow("int") << QVariant(7) << qint64(7);
        QTest::newRow("fraction cut") << QVariant(1'700'000'000'123.9) << qint64(1'700'000'000'123);
        // The fraction is cut toward zero, so -2.7 gives -2 and not -3.
        QTest::newRow("negative fraction") << QVariant(-2.7) << qint64(-2);
        QTest::newRow("missing") << QVariant() << none;
        QTest::newRow("text") << QVariant(QStringLiteral("12")) << none;
        // A double beyond the qint64 range gives no number rather than a clamped one.
        QTest::newRow("beyond range") << QVariant(1e300) << none;
    }
    void itemNumbers() {
        QFETCH(QVariant, value);
        QFETCH(qint64, expected);
        QVariantMap map{{"uri", "content://1"}};
        // For the missing row, neither key is present in the map.
        if (value.isValid()) {
            map.insert("modified", value);
            map.insert("size", value);
        }
        const PhoneItem item(map);
        const qint64 none = std::numeric_limits<qint64>::min();
        QCOMPARE(item.modified().value_or(none), expected);
        // Where modified gives no value, size gives 0 instead.
        QCOMPARE(item.size(), expected == none ? 0 : expected);
    }

    void sharedAvailableRegistersOnceAndReactsOnlyToItsCall() {
        // Nothing answers incoming calls before the first access.
        QVERIFY_THROWS_EXCEPTION(MissingPluginException,
                                 runSync(MethodChannel::deliver(channel, QStringLiteral("sharedAvailable"))));
        // Two spies on the same instance must each see exactly one emission, which also confirms
        // that instance() always returns one object.
        QSignalSpy first(&Transfer::instance(), &Transfer::sharedAvailable);
        QSignalSpy second(&Transfer::instance(), &Transfer::sharedAvailable);
        QCOMPARE(&Transfer::instance(), &Transfer::instance());
        // sharedAvailable is answered with null and emits once. Another method name is also
        // answered with null but emits nothing.
        const QVariant answer = runSync(MethodChannel::deliver(channel, QStringLiteral("sharedAvailable")));
        QVERIFY(answer.isNull());
        QVERIFY(runSync(MethodChannel::deliver(channel, QStringLiteral("somethingElse"))).isNull());
        QCOMPARE(first.size(), 1);
        QCOMPARE(second.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TransferTest)
#include "test_transfer.moc"
