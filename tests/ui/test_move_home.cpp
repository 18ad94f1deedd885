// The move-home guide: its sections as cards, numbering per section, notes only where given, links
// handed to the desktop's browser, and the import screen's button that opens it.
#include "screens/import_screen.h"
#include "screens/move_home_screen.h"
#include "test_env.h"
#include "transfer/guide.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// A Navigator that only records the pages pushed to it: push finishes at once with an empty
// QVariant, the other calls do nothing, and it never deletes a page, so the test that pushes one
// deletes it itself.
class PageNavigator : public Navigator {
public:
    QList<QWidget*> pushed;
    QCoro::Task<QVariant> push(QWidget* page) override {
        pushed.append(page);
        co_return QVariant();
    }
    void pop(QVariant) override {}
    void showSnackBar(const QString&, std::optional<MessageAction>, std::optional<milliseconds>) override {}
    void showBanner(const QString&, QList<MessageAction>, std::optional<ui::Icon>) override {}
    void removeBanner() override {}
};

// Takes the addresses the desktop is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Named by the string "open" in setUrlHandler, so it must stay a slot taking a const QUrl&;
    // each address is appended in the order the desktop is asked to open it.
    void open(const QUrl& url) { opened.append(url); }
};

// Gathers the texts of all descendant labels with the given object name, in findChildren order, so
// a card's step numbers come back in layout order.
QStringList texts(const QWidget* parent, const QString& name) {
    QStringList out;
    for (const QLabel* label : parent->findChildren<QLabel*>(name))
        out << label->text();
    return out;
}

} // namespace

class MoveHomeTest : public QObject {
    Q_OBJECT

private slots:
    // Card i is checked against guide section i, so the cards must be built in the guide's order;
    // numbering restarts per card, e.g. a section of three steps expects "1.", "2.", "3.".
    void cardsFollowTheGuide() {
        PageNavigator navigator;
        MoveHomeScreen screen(navigator);
        const QList<QWidget*> cards = screen.findChildren<QWidget*>(QStringLiteral("guideCard"));
        QCOMPARE(cards.size(), 7);
        QStringList titles;
        for (qsizetype i = 0; i < cards.size(); ++i) {
            const GuideSection& section = moveHomeGuide()[i];
            titles << texts(cards[i], QStringLiteral("sectionTitle"));
            QStringList numbers;
            for (qsizetype n = 1; n <= section.steps.size(); ++n)
                numbers << QStringLiteral("%1.").arg(n);
            QCOMPARE(texts(cards[i], QStringLiteral("stepNumber")), numbers);
            // No empty line stands in for a missing note.
            QCOMPARE(texts(cards[i], QStringLiteral("sectionNote")),
                     section.note ? QStringList{*section.note} : QStringList());
        }
        QCOMPARE(titles,
                 (QStringList{"Google Photos and Google Drive", "OneDrive", "Dropbox",
                              "iCloud Photos and iCloud Drive", "WhatsApp photos, videos and documents",
                              "Any other service", "Check, then cancel"}));
        // Checks the second step of the second (OneDrive) section word for word.
        QCOMPARE(moveHomeGuide()[1].steps[1].text(),
                 QStringLiteral("Or on onedrive.live.com select folders and choose Download. You get a .zip; "
                                "import it with Import from another cloud."));
    }

    void linksOpenInTheBrowser() {
        UrlCatcher catcher;
        // https links go to the catcher instead of a browser while the screen is alive.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        PageNavigator navigator;
        MoveHomeScreen screen(navigator);
        // Every rich-text step is given the same dummy link, so the expected list holds only if
        // the screen opens its own address for each step rather than the activated link text.
        for (QLabel* step : screen.findChildren<QLabel*>(QStringLiteral("stepText")))
            if (step->textFormat() == Qt::RichText) emit step->linkActivated(QStringLiteral("ignored"));
        // Removed before the comparison, because a failing QCOMPARE returns from the test and
        // would leave the handler installed.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.opened,
                 (QList<QUrl>{QUrl("https://takeout.google.com"), QUrl("https://onedrive.live.com"),
                              QUrl("https://www.dropbox.com"), QUrl("https://privacy.apple.com")}));
    }

    void theImportScreenOpensIt() {
        TestEnvironment env;
        AppState state(env.app());
        PageNavigator navigator;
        ImportScreen screen(state, navigator);
        // The size is checked straight after the click, so the button must push the guide within
        // the click itself.
        screen.findChild<QPushButton*>(QStringLiteral("guideButton"))->click();
        QCOMPARE(navigator.pushed.size(), 1);
        QCOMPARE(navigator.pushed.first()->objectName(), QStringLiteral("moveHomeScreen"));
        // PageNavigator does not own what it records.
        delete navigator.pushed.first();
    }
};

QTEST_MAIN(MoveHomeTest)
#include "test_move_home.moc"
