#include "screens/player.h"

#include "detached.h"
#include "kit/busy_indicator.h"
#include "kit/icons.h"
#include "kit/layouts.h"
#include "kit/theme.h"
#include "stream_proxy.h"
#include "wake.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

namespace cobaltine {

namespace {

QToolButton* roundButton(ui::Icon icon, const QString& tip, const QString& objectName, int size) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setIcon(ui::icon(icon, Ag::color(Ag::white), size * 2));
    button->setIconSize(QSize(size, size));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Video surfaces outlive their players and serve the next video: each new one costs a window with
// its own graphics context or backing store, which the multimedia module does not all give back
// (on a display without OpenGL about 1.7 MB an opening). There are only ever as many as videos
// shown at once, two while the viewer moves from one video to the next.
QList<QVideoWidget*>& spareSurfaces() {
    static QList<QVideoWidget*> spares;
    return spares;
}

QVideoWidget* takeSurface() {
    if (!spareSurfaces().isEmpty()) return spareSurfaces().takeLast();
    auto* surface = new QVideoWidget;
    surface->setObjectName(QStringLiteral("videoSurface"));
    surface->setAspectRatioMode(Qt::KeepAspectRatio);
    return surface;
}

void returnSurface(QVideoWidget* surface) {
    // The next video does not begin on this one's last picture.
    surface->videoSink()->setVideoFrame(QVideoFrame());
    surface->hide();
    surface->setParent(nullptr);
    spareSurfaces().append(surface);
}

// A click on the groove jumps there (a plain slider moves one page towards it), and the handle
// then follows the mouse for as long as the button is held.
class SeekBar : public QSlider {
public:
    SeekBar() : QSlider(Qt::Horizontal) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && maximum() > minimum()) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            const QRect handle =
                style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
            const QPoint at = event->position().toPoint();
            if (!handle.contains(at)) {
                const QRect groove =
                    style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
                const int span = groove.width() - handle.width();
                const int x = at.x() - groove.x() - handle.width() / 2;
                setSliderPosition(
                    QStyle::sliderValueFromPosition(minimum(), maximum(), x, span, option.upsideDown));
                triggerAction(SliderMove);
            }
        }
        QSlider::mousePressEvent(event);
    }
};

} // namespace

Player::Player(ApiPtr api, Node node, QWidget* parent, TimeSource& time)
    : QWidget(parent), m_api(std::move(api)), m_node(std::move(node)), m_time(time) {
    setObjectName(QStringLiteral("player"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_loading = ui::busyIndicator(QStringLiteral("playerProgress"), 140);
    column->addWidget(m_loading, 1);

    m_messageLabel = new QLabel;
    m_messageLabel->setObjectName(QStringLiteral("playerMessage"));
    // The player's and the server's wording, shown as it is.
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setContentsMargins(24, 0, 24, 0);
    m_messageLabel->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::css(Ag::mutedGrey)));
    column->addWidget(m_messageLabel, 1);

    m_controls = new QWidget;
    auto* controls = new QVBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 12);
    controls->setSpacing(0);
    if (m_node.isAudio()) {
        auto* note = new QLabel;
        note->setObjectName(QStringLiteral("musicNote"));
        note->setAccessibleName(QStringLiteral("Music"));
        note->setPixmap(ui::iconPixmap(ui::Icon::MusicNoteFilled, 120, Ag::color(Ag::white, 0x8A)));
        note->setAlignment(Qt::AlignCenter);
        m_picture = note;
    } else {
        m_video = takeSurface();
        m_picture = new ui::AspectBox(m_video);
        m_video->show();
        // The player renders into a sink of its own that never gets a graphics context, and each
        // frame is handed on to the surface. Given the surface itself, the GStreamer backend swaps
        // its video sink for a GL one once the surface is first drawn; a pipeline already playing
        // then stalls for good on a black picture.
        m_frames = new QVideoSink(this);
        connect(m_frames, &QVideoSink::videoFrameChanged, m_video->videoSink(), &QVideoSink::setVideoFrame);
    }
    controls->addWidget(m_picture, 1);

    m_seek = new SeekBar;
    m_seek->setObjectName(QStringLiteral("seekBar"));
    m_seek->setAccessibleName(QStringLiteral("Position"));
    auto* seekRow = new QHBoxLayout;
    seekRow->setContentsMargins(16, 8, 16, 8);
    seekRow->addWidget(m_seek);
    controls->addLayout(seekRow);

    m_back =
        roundButton(ui::Icon::Replay10, QStringLiteral("Back 10 seconds"), QStringLiteral("backButton"), 36);
    m_play = roundButton(ui::Icon::Pause, QStringLiteral("Pause"), QStringLiteral("playPauseButton"), 56);
    m_forward = roundButton(ui::Icon::Forward30, QStringLiteral("Forward 30 seconds"),
                            QStringLiteral("forwardButton"), 36);
    connect(m_back, &QToolButton::clicked, this, [this] { seekBy(-backMs); });
    connect(m_play, &QToolButton::clicked, this, &Player::togglePlay);
    connect(m_forward, &QToolButton::clicked, this, [this] { seekBy(forwardMs); });
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(20);
    buttons->addStretch();
    buttons->addWidget(m_back);
    buttons->addWidget(m_play);
    buttons->addWidget(m_forward);
    buttons->addStretch();
    controls->addLayout(buttons);
    column->addWidget(m_controls, 1);
    redraw();
}

Player::~Player() {
    // A start still waiting for its player ends here and touches nothing more of the part.
    if (m_settling) m_settling->cancel();
    // The players (one still loading included) go before the sink they render into.
    for (QMediaPlayer* player : findChildren<QMediaPlayer*>(QString(), Qt::FindDirectChildrenOnly)) {
        player->stop();
        delete player;
    }
    if (m_video) returnSurface(m_video);
    if (m_local) runDetached(release(*m_local));
}

void Player::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started) return;
    m_started = true;
    runDetached(start());
}

QCoro::Task<void> Player::start() {
    QPointer<Player> self(this);
    try {
        const PlayerSource source = co_await playerSource(m_api, m_node);
        if (!self) {
            co_await release(source.url.toString());
            co_return;
        }
        m_local = source.url.toString();

        // A child of the part, so it goes with it even while it loads.
        auto* player = new QMediaPlayer(this);
        player->setAudioOutput(new QAudioOutput(player));
        if (m_frames) player->setVideoSink(m_frames);
        QPointer<QMediaPlayer> guard(player);
        player->setSource(source.url);
        // Ready when the media has loaded; failing when the player reports an error, or when the
        // source has not loaded within the stall limit.
        Wake wake;
        m_settling = &wake;
        bool late = false;
        connect(player, &QMediaPlayer::mediaStatusChanged, &wake, &Wake::wake);
        connect(player, &QMediaPlayer::errorOccurred, &wake, &Wake::wake);
        m_time.singleShot(stallLimit, &wake, [&wake, &late] {
            late = true;
            wake.wake();
        });
        const auto settled = [player, &late] {
            const auto status = player->mediaStatus();
            return late || player->error() != QMediaPlayer::NoError || status == QMediaPlayer::LoadedMedia ||
                   status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::BufferedMedia ||
                   status == QMediaPlayer::InvalidMedia;
        };
        while (guard && self && !settled()) {
            // Called off when the part goes: its destructor resumes this and nothing of it may be
            // touched (it still looks alive to self).
            const bool woken = co_await wake;
            if (!woken) co_return;
        }
        if (!self || !guard) co_return;
        if (player->error() != QMediaPlayer::NoError || player->mediaStatus() == QMediaPlayer::InvalidMedia ||
            late) {
            QString why = player->errorString();
            if (why.isEmpty())
                why = late ? QStringLiteral("it did not load within %1 seconds")
                                 .arg(std::chrono::duration_cast<std::chrono::seconds>(stallLimit).count())
                           : QStringLiteral("the media could not be opened");
            delete player;
            throw Error(why);
        }
        m_player = player;
        connect(player, &QMediaPlayer::durationChanged, this,
                [this](qint64 duration) { m_seek->setRange(0, int(duration)); });
        connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
            if (!m_seek->isSliderDown()) m_seek->setValue(int(position));
            progressed();
        });
        connect(player, &QMediaPlayer::mediaStatusChanged, this, &Player::progressed);
        connect(player, &QMediaPlayer::bufferProgressChanged, this, &Player::progressed);
        connect(player, &QMediaPlayer::playbackStateChanged, this, [this] {
            progressed();
            watch();
            redraw();
        });
        connect(player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& text) { fail(text); });
        // Clicks, drags and keys alike; the slider's position is already the one asked for.
        connect(m_seek, &QSlider::actionTriggered, this, [this](int) {
            if (m_player) m_player->setPosition(m_seek->sliderPosition());
        });
        m_seek->setRange(0, int(player->duration()));
        if (m_video) {
            const QSize size = player->metaData().value(QMediaMetaData::Resolution).toSize();
            static_cast<ui::AspectBox*>(m_picture)->setRatio(
                size.isValid() && size.height() > 0 ? qreal(size.width()) / size.height() : 0);
        }
        redraw();
        player->play();
        m_play->setFocus();
        emit stateShown();
    } catch (const Error& e) {
        if (self) fail(e.message());
    } catch (const std::exception& e) {
        if (self) fail(QString::fromUtf8(e.what()));
    }
}

void Player::fail(const QString& text) {
    if (!m_message.isEmpty()) return;
    m_message = QStringLiteral("This file cannot be played here (") + text + QStringLiteral(").");
    if (m_player) {
        // Its pipeline and the frames it holds go now; the route goes with the part.
        m_player->stop();
        m_player->deleteLater();
        m_player = nullptr;
    }
    redraw();
    emit stateShown();
}

void Player::progressed() {
    m_lastProgress = m_time.nowMs();
}

void Player::watch() {
    if (m_watching || !m_player || m_player->playbackState() != QMediaPlayer::PlayingState) return;
    const qint64 quiet = m_time.nowMs() - m_lastProgress;
    const bool atEnd = m_player->mediaStatus() == QMediaPlayer::EndOfMedia;
    if (quiet >= stallLimit.count() && !atEnd)
        return fail(QStringLiteral("playback stopped and did not resume"));
    // One timer at a time, due when the quiet would reach the limit.
    m_watching = true;
    const milliseconds wait = atEnd ? stallLimit : milliseconds(stallLimit.count() - quiet);
    m_time.singleShot(wait, this, [this] {
        m_watching = false;
        watch();
    });
}

void Player::seekBy(qint64 deltaMs) {
    if (!m_player) return;
    const qint64 end = std::max<qint64>(0, m_player->duration());
    m_player->setPosition(std::clamp<qint64>(m_player->position() + deltaMs, 0, end));
}

void Player::togglePlay() {
    if (!m_player) return;
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
    else
        m_player->play();
}

void Player::redraw() {
    m_messageLabel->setText(m_message);
    m_messageLabel->setVisible(!m_message.isEmpty());
    m_loading->setVisible(m_message.isEmpty() && !m_player);
    m_controls->setVisible(m_message.isEmpty() && m_player);
    const bool playing = m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
    const QString tip = playing ? QStringLiteral("Pause") : QStringLiteral("Play");
    m_play->setIcon(ui::icon(playing ? ui::Icon::Pause : ui::Icon::Play, Ag::color(Ag::white), 112));
    m_play->setToolTip(tip);
    m_play->setAccessibleName(tip);
}

} // namespace cobaltine
