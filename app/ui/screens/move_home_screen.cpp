/*
 * Shows a read-only, scrolling guide to getting one's files out of other storage services. Below a
 * page bar whose back button pops the navigator, it shows an enlarged introduction and one card
 * for each section of moveHomeGuide(). Each card numbers the section's steps in a two-column grid
 * and adds the section's note when there is one. A step that names a host shows that host as a
 * link, which opens in the system browser.
 */
#include "screens/move_home_screen.h"

#include "kit/icons.h"
#include "kit/rows.h"
#include "kit/theme.h"
#include "kit/widgets.h"
#include "transfer/guide.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace cobaltine {

const QString MoveHomeScreen::title = QStringLiteral("Move my files home");
const QString MoveHomeScreen::introduction = QStringLiteral(
    "Your files stay where they are until you are sure the copy is complete. Cobaltine copies; "
    "it never deletes anything at the other provider.");

namespace {

// A step's text; a site it names is a link that opens in the browser.
QLabel* stepText(const GuideStep& step) {
    // The accessible name is always the plain step text, even when the visible text becomes rich
    // text with a link.
    QLabel* label = ui::text(step.text(), ui::TextStyle::Body);
    label->setObjectName(QStringLiteral("stepText"));
    label->setWordWrap(true);
    label->setAccessibleName(step.text());
    // A step with no host stays a plain, wrapped label.
    if (step.host.isEmpty()) return label;
    label->setTextFormat(Qt::RichText);
    // Every piece of the step, the link included, is HTML-escaped, so the step text cannot add
    // markup to the label.
    label->setText(step.before.toHtmlEscaped() +
                   QStringLiteral("<a href=\"%1\" style=\"color: %2;\">%3</a>")
                       .arg(step.link().toString(QUrl::FullyEncoded).toHtmlEscaped(), Ag::css(Ag::gold),
                            step.host.toHtmlEscaped()) +
                   step.after.toHtmlEscaped());
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Qt's own link opening is turned off. Activation instead opens the QUrl captured below, so
    // the link goes through QDesktopServices.
    label->setOpenExternalLinks(false);
    const QUrl link = step.link();
    QObject::connect(label, &QLabel::linkActivated, label, [link] { QDesktopServices::openUrl(link); });
    return label;
}

QWidget* card(const GuideSection& section) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("guideCard"));
    frame->setStyleSheet(
        QStringLiteral("#guideCard { background: %1; border: 1px solid %2; border-radius: 16px; }")
            .arg(Ag::css(Ag::white, 14), Ag::css(Ag::outline)));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);
    QLabel* heading = ui::text(section.title, ui::TextStyle::Headline);
    heading->setObjectName(QStringLiteral("sectionTitle"));
    layout->addWidget(heading);
    auto* steps = new QGridLayout;
    steps->setHorizontalSpacing(8);
    steps->setVerticalSpacing(8);
    // Only the text column stretches. The numbers keep a fixed width of 28, aligned right and top,
    // so multi-line steps line up.
    steps->setColumnStretch(1, 1);
    for (qsizetype i = 0; i < section.steps.size(); ++i) {
        // Steps are numbered from 1: index 0 shows "1.".
        QLabel* number = ui::text(QStringLiteral("%1.").arg(i + 1), ui::TextStyle::Body);
        number->setObjectName(QStringLiteral("stepNumber"));
        number->setFixedWidth(28);
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        steps->addWidget(number, int(i), 0, Qt::AlignTop);
        steps->addWidget(stepText(section.steps[i]), int(i), 1);
    }
    layout->addLayout(steps);
    if (section.note) {
        QLabel* note = ui::text(*section.note, ui::TextStyle::Small);
        note->setObjectName(QStringLiteral("sectionNote"));
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    return frame;
}

} // namespace

MoveHomeScreen::MoveHomeScreen(Navigator& navigator, QWidget* parent)
    : QWidget(parent), m_navigator(navigator) {
    setObjectName(QStringLiteral("moveHomeScreen"));
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(ui::pageBar(this, title, [this] { m_navigator.pop(); }).bar);

    const ui::ScrollingColumn body = ui::scrollingColumn(this, layout, QStringLiteral("guideContent"), 760);
    body.scroll->setObjectName(QStringLiteral("guideScroll"));
    QVBoxLayout* content = body.column;
    content->setContentsMargins(20, 8, 20, 24);
    content->setSpacing(16);
    QLabel* intro = ui::text(introduction, ui::TextStyle::Body);
    intro->setObjectName(QStringLiteral("introduction"));
    QFont large = intro->font();
    // The introduction is 15% larger than body text: a 10-point font becomes 11.5 points.
    large.setPointSizeF(large.pointSizeF() * 1.15);
    intro->setFont(large);
    content->addWidget(intro);
    for (const GuideSection& section : moveHomeGuide())
        content->addWidget(card(section));
    content->addStretch(1);
}

} // namespace cobaltine
