#include "kit/rows.h"

#include "kit/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace cobaltine::ui {

QLabel* wrappedText(const QString& text, TextStyle style, QWidget* parent) {
    QLabel* label = ui::text(text, style);
    label->setParent(parent);
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

ListRow::ListRow(const QString& objectName, const QString& title, const QString& subtitle, QWidget* parent)
    : QPushButton(parent) {
    setObjectName(objectName);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; border-radius: 8px; "
                                 "padding: 0; } QPushButton:hover { background: %1; }")
                      .arg(Ag::css(Ag::surfaceContainer)));
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(16, 10, 16, 10);
    m_layout->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* head = wrappedText(title, TextStyle::Body, this);
    head->setObjectName(QStringLiteral("rowTitle"));
    texts->addWidget(head);
    m_subtitle = wrappedText(subtitle, TextStyle::Small, this);
    m_subtitle->setObjectName(QStringLiteral("rowSubtitle"));
    m_subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(m_subtitle);
    m_layout->addLayout(texts, 1);
}

void ListRow::setSubtitle(const QString& subtitle) {
    setAccessibleDescription(subtitle);
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

QSize ListRow::sizeHint() const {
    return layout()->sizeHint();
}
QSize ListRow::minimumSizeHint() const {
    return layout()->minimumSize();
}
int ListRow::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Ag::css(Ag::outlineVariant)));
    return line;
}

QLabel* heading(const QString& text, QWidget* parent) {
    QLabel* label = wrappedText(text, TextStyle::Headline, parent);
    label->setContentsMargins(16, 12, 16, 0);
    label->setAccessibleName(text);
    return label;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // A nested layout's widgets belong to the page, not to the layout: they go too.
        if (QLayout* inner = item->layout()) clearLayout(inner);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace cobaltine::ui
