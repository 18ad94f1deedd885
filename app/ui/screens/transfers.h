// The uploads button of the top bar with its badge of jobs still to do, and the uploads dialog:
// the newest jobs with their state and progress, why the queue stopped, "Try again" and
// "Clear finished". Both redraw from the main upload queue's change notifications.
#pragma once

#include "app_export.h"
#include "app_state.h"
#include "kit/widgets.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>

class QLabel;
class QListView;
class QPushButton;

namespace cobaltine {

// The status text of one job in the dialog.
APP_EXPORT QString _line(const UploadJob& job);

// The newest jobs of a queue, newest first, cut after `limit`. It holds the shared jobs, never
// copies of them; a refresh updates only the rows whose shown text or progress changed, and resets
// the list only when jobs came or went.
class APP_EXPORT TransfersModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int limit = 500;
    enum Role { StateRole = Qt::UserRole + 1, ProgressRole, SubtitleRole };

    explicit TransfersModel(UploadQueue& queue, QObject* parent = nullptr);

    void refresh();
    const UploadQueue::JobPtr& jobAt(int row) const { return m_rows.at(row); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // What a row shows, to tell which rows changed.
    struct Shown {
        UploadState state;
        qint64 sent;
        qint64 size;
        QString subtitle;
        bool operator==(const Shown&) const = default;
    };
    static Shown shownOf(const UploadJob& job);

    UploadQueue& m_queue;
    QList<UploadQueue::JobPtr> m_rows;
    QList<Shown> m_shown;
};

// A dense row: the state's icon, the name on one line, then a progress bar and the status line.
class TransferDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

class APP_EXPORT TransfersDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int contentWidth = 520;
    // Notifications arrive for every chunk; the dialog redraws at most this often.
    static constexpr int redrawInterval = 100;
    static const QString emptyText;

    TransfersDialog(AppState& state, QWidget* parent = nullptr);

    TransfersModel& model() { return *m_model; }
    QListView* list() const { return m_list; }

    // "Try again": failed jobs back to the queue, then the queue started again when a cloud is
    // connected.
    QCoro::Task<void> _retry();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    AppState& m_state;
    TransfersModel* m_model;
    QTimer m_redraw;
    QLabel* m_stop;
    QLabel* m_empty;
    QListView* m_list;
    QPushButton* m_tryAgain;
};

class APP_EXPORT TransfersButton : public ui::BadgeButton {
    Q_OBJECT
public:
    explicit TransfersButton(AppState& state, QWidget* parent = nullptr);

    // Opens the dialog as a modal dialog without blocking; answers it.
    TransfersDialog* openDialog();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void redraw();

    AppState& m_state;
    QTimer m_redraw;
    QMetaObject::Connection m_listening;
};

} // namespace cobaltine
