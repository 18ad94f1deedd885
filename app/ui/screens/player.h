// The player part of the viewer: video or music from the cloud, through the loopback proxy, with a
// seek bar and three buttons.
#pragma once

#include "api/api.h"
#include "app_export.h"
#include "time_source.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoSink;
class QVideoWidget;

namespace cobaltine {

class Wake;

class APP_EXPORT Player : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 backMs = 10'000;
    static constexpr qint64 forwardMs = 30'000;
    // A source that does not load, or playback that makes no progress, for this long gives up
    // with a message instead of showing a still picture with "Pause" for good.
    static constexpr milliseconds stallLimit{30'000};

    Player(ApiPtr api, Node node, QWidget* parent = nullptr, TimeSource& time = TimeSource::system());
    ~Player() override;

    QMediaPlayer* player() const { return m_player; }
    // The local address, once registered with the proxy.
    const std::optional<QString>& localAddress() const { return m_local; }
    QString message() const { return m_message; }

    // Moves the position by a delta, landing on the start or the end when it would pass them.
    void seekBy(qint64 deltaMs);
    void togglePlay();

signals:
    // The player is ready, or playback failed (message set).
    void stateShown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> start();
    void redraw();
    void fail(const QString& text);
    // The stall watch: armed while playing, fed by every sign of progress.
    void progressed();
    void watch();

    ApiPtr m_api;
    Node m_node;
    TimeSource& m_time;
    bool m_started = false;
    qint64 m_lastProgress = 0;
    bool m_watching = false;
    std::optional<QString> m_local;
    QString m_message;
    QMediaPlayer* m_player = nullptr;
    // The wait of a start until its player has loaded, while there is one.
    QPointer<Wake> m_settling;

    QWidget* m_loading;
    QLabel* m_messageLabel;
    QWidget* m_controls;
    QWidget* m_picture;
    QVideoWidget* m_video = nullptr;
    QVideoSink* m_frames = nullptr;
    QSlider* m_seek;
    QToolButton* m_back;
    QToolButton* m_play;
    QToolButton* m_forward;
};

} // namespace cobaltine
