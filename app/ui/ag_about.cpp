#include "ag_about.h"

#include "kit/brand.h"
#include "kit/theme.h"
#include "settings.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace cobaltine {

AgDialog::AgDialog(QWidget* parent, quint32 background, quint32 border, qreal borderOpacity, int radius)
    : QDialog(parent ? parent->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      m_background(background), m_border(border), m_borderOpacity(borderOpacity), m_radius(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Modal by its own hand rather than Qt's: Qt drops the clicks on a blocked window before
    // anything sees them, so a click outside could not close it. (A popup would, but popups are
    // left out of the accessibility tree.)
    setModal(false);
    connect(this, &QDialog::finished, &m_closed, [this](int result) {
        m_result = result;
        m_closed.wake();
    });
}

AgDialog::~AgDialog() {
    // Gone while open (with the window it belongs to): its run ends here, without a result.
    m_closed.cancel();
}

QCoro::Task<int> AgDialog::run() {
    qApp->installEventFilter(this);
    show();
    activateWindow();
    // Resumed from the event loop once finished has been handled, so the dialog is deleted here,
    // not on close. Called off, the dialog is being destroyed and nothing of it is touched.
    const bool closed = co_await m_closed;
    if (!closed) co_return int(QDialog::Rejected);
    deleteLater();
    co_return m_result;
}

void AgDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (QWidget* owner = parentWidget()) {
        // Centre over the window that opened it.
        const QPoint centre = owner->mapToGlobal(owner->rect().center());
        move(centre - rect().center());
    }
}

void AgDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Without a compositor a translucent window shows black where it is clear: the window is
    // cut to its rounded frame.
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    setMask(QRegion(frame.toFillPolygon().toPolygon()));
}

void AgDialog::done(int result) {
    qApp->removeEventFilter(this);
    QDialog::done(result);
}

bool AgDialog::eventFilter(QObject* watched, QEvent* event) {
    if (!isVisible() || !watched->isWidgetType()) return QDialog::eventFilter(watched, event);
    const QWidget* target = static_cast<QWidget*>(watched)->window();
    // Its own windows: itself, and the menus and tooltips it opens.
    if (target == this || target->windowType() == Qt::Popup || target->windowType() == Qt::ToolTip)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
        // A click outside closes it and goes no further.
        reject();
        return true;
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        // The rest of the program takes no input while it is open.
        return true;
    case QEvent::ShortcutOverride:
        // Claimed, so the window's shortcuts do not fire behind it; the key press is then dropped.
        event->accept();
        return true;
    default:
        return QDialog::eventFilter(watched, event);
    }
}

void AgDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = Ag::color(m_border);
    border.setAlphaF(m_borderOpacity);
    p.setPen(QPen(border, 1));
    p.setBrush(Ag::color(m_background));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

namespace {

QLabel* text(const QString& content, quint32 colour, qreal size, QFont::Weight weight = QFont::Normal,
             qreal spacing = 0) {
    auto* label = new QLabel(content);
    QFont f = label->font();
    f.setPointSizeF(QApplication::font().pointSizeF() * size / 13.0);
    f.setWeight(weight);
    if (spacing) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    label->setFont(f);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Ag::color(colour));
    label->setPalette(palette);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::color(colour).name(QColor::HexArgb)));
    return label;
}

} // namespace

QCoro::Task<void> showAgAbout(QWidget* over) {
    auto* dialog = new AgDialog(over, Ag::surfaceDim, Ag::gold, 0.35, 16);
    dialog->setObjectName(QStringLiteral("aboutDialog"));
    dialog->setAccessibleName(QStringLiteral("About Cobaltine"));
    dialog->setWindowTitle(QStringLiteral("About Cobaltine"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(0);

    auto* title = new QHBoxLayout;
    title->setSpacing(0);
    title->addWidget(text(QStringLiteral("Cobaltine"), Ag::nearWhite, 20, QFont::Bold));
    auto* by = text(QStringLiteral("  by Ambergrove"), Ag::gold, 13, QFont::Medium);
    by->setAlignment(Qt::AlignBottom);
    title->addWidget(by);
    title->addStretch();
    layout->addLayout(title);
    layout->addSpacing(14);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(text(QStringLiteral("Version %1").arg(QString::fromLatin1(settings::version)) +
                               QStringLiteral(" · By Ambergrove"),
                           Ag::greyBlue, 13));
    column->addSpacing(16);
    column->addWidget(text(QStringLiteral("What Ambergrove Stands For"), Ag::gold, 13, QFont::Bold, 0.5));
    column->addSpacing(10);
    column->addWidget(new Ag::Values);
    column->addSpacing(16);
    auto* maker = text(QStringLiteral("A product of Ambergrove Technologies Inc. · ") +
                           QString::fromLatin1(settings::makerWebAddress) + QStringLiteral(" · ") +
                           QString::fromLatin1(settings::supportEmail),
                       Ag::paleBlue, 12.5);
    maker->setWordWrap(true);
    maker->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(maker);
    column->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(body);
    // A stop for the keys that scroll it only when there is something to scroll.
    scroll->setAccessibleName(QStringLiteral("About Cobaltine"));
    scroll->setFocusPolicy(Qt::NoFocus);
    QObject::connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, scroll, [scroll](int, int max) {
        scroll->setFocusPolicy(max > 0 ? Qt::StrongFocus : Qt::NoFocus);
    });
    layout->addWidget(scroll, 1);
    layout->addSpacing(12);

    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("aboutClose"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setProperty("outlined", true);
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    actions->addWidget(close);
    layout->addLayout(actions);

    // As tall as the content needs, scrolling only when the window is shorter.
    const QWidget* window = over ? over->window() : nullptr;
    const int width = window ? std::min(560, window->width() - 32) : 560;
    const int bodyHeight =
        column->hasHeightForWidth() ? column->heightForWidth(width - 48) : body->sizeHint().height();
    const int chrome = layout->sizeHint().height() - scroll->sizeHint().height();
    const int maxHeight = window ? window->height() - 48 : 640;
    dialog->resize(width, std::min(maxHeight, chrome + bodyHeight + 2));
    close->setFocus();
    co_await dialog->run();
}

} // namespace cobaltine
