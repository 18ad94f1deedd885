/*
 * Shows the welcome page with a field for a Cloud key or an address and a Connect button, and
 * connects through a detached coroutine. _connect marks the screen busy, clears the error,
 * resolves the text into a profile through the connector, and hands the profile to the app state.
 * Any failure ends up in the error line. redraw mirrors m_busy in the button's label and action,
 * so clicks during an attempt do nothing. When the screen is built with a key, its first show
 * starts one attempt on its own.
 */
#include "screens/connect_screen.h"

#include "detached.h"
#include "kit/brand.h"
#include "kit/widgets.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace cobaltine {

ConnectScreen::ConnectScreen(AppState& state, std::optional<QString> initialKey, QWidget* parent)
    : QWidget(parent), m_state(state), m_initialKey(std::move(initialKey)) {
    setObjectName(QStringLiteral("connectScreen"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Ag::CobaltineEmblem(84), 0, Qt::AlignHCenter);
    column->addSpacing(4);
    column->addWidget(ui::text(QStringLiteral("Cobaltine"), ui::TextStyle::Title, Qt::AlignHCenter));
    column->addSpacing(2);
    column->addWidget(ui::text(QStringLiteral("By Ambergrove"), ui::TextStyle::Small, Qt::AlignHCenter));
    column->addSpacing(2);
    column->addWidget(
        ui::text(QStringLiteral("Your own private cloud"), ui::TextStyle::Spaced, Qt::AlignHCenter));
    column->addSpacing(22);
    auto* instruction = ui::text(
        QStringLiteral(
            "Enter your Cloud key. You find it in your cloud under Account → Connect your phone or TV."),
        ui::TextStyle::Body, Qt::AlignLeft);
    column->addWidget(instruction);
    column->addSpacing(16);

    // Filled in with the initial key, or empty.
    m_field = new QLineEdit(m_initialKey.value_or(QString()));
    m_field->setObjectName(QStringLiteral("cloudKeyField"));
    m_field->setAccessibleName(QStringLiteral("Cloud key"));
    m_field->setPlaceholderText(QStringLiteral("K7QM-2XPA-9DTR"));
    m_field->setInputMethodHints(Qt::ImhPreferUppercase | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF() * 1.1);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    m_field->setFont(mono);
    column->addWidget(ui::field(QStringLiteral("Cloud key"), m_field, ui::Icon::Key,
                                QStringLiteral("Or your cloud's address, for example 192.168.1.20:8080")));
    column->addSpacing(18);
    // Enter starts an attempt only when none is running; the button is held back by redraw
    // instead.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (!m_busy) runDetached(_connect());
    });

    m_button = new Ag::GoldButton(QStringLiteral("Connect"), {}, ui::icon(ui::Icon::ArrowForward));
    m_button->setObjectName(QStringLiteral("connectButton"));
    column->addWidget(m_button);
    m_error = ui::errorLine();
    column->addWidget(m_error);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Ag::WelcomePage(body));
    redraw();
    m_field->setFocus();
}

QString ConnectScreen::error() const {
    // Uses isHidden as well as isVisible, so the text is still reported before the screen is
    // shown, when isVisible is false.
    return m_error->isVisible() || !m_error->isHidden() ? m_error->text() : QString();
}

void ConnectScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_field->setFocus();
    // m_autoStarted limits the automatic attempt to the first show, even if the screen is shown
    // again.
    if (m_initialKey && !m_autoStarted) {
        m_autoStarted = true;
        // After the first frame has been drawn.
        QTimer::singleShot(0, this, [this] { runDetached(_connect()); });
    }
}

void ConnectScreen::redraw() {
    m_button->setText(m_busy ? QStringLiteral("Looking for your cloud…") : QStringLiteral("Connect"));
    m_button->setAccessibleName(m_button->text());
    if (m_busy)
        m_button->setAction({});
    else
        m_button->setAction([this] { runDetached(_connect()); });
    m_button->updateGeometry();
}

QCoro::Task<void> ConnectScreen::_connect() {
    QPointer<ConnectScreen> self(this);
    m_busy = true;
    ui::setError(m_error, {});
    redraw();
    AppState& state = m_state;
    QString failure;
    try {
        ProfilePtr profile = co_await state.connector().resolve(m_field->text());
        co_await state.connected(profile);
    } catch (const ConnectError& e) {
        failure = e.message();
    } catch (const Error& e) {
        failure = QStringLiteral("Could not connect: ") + e.message();
    }
    // If the screen was deleted during the awaits, its members are no longer touched.
    if (!self) co_return;
    m_busy = false;
    // On success the failure is empty, so the line stays as cleared at the start.
    ui::setError(m_error, failure);
    redraw();
}

} // namespace cobaltine
