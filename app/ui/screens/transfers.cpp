/*
 * Shows the upload queue. TransfersModel mirrors the newest jobs, newest first, and keeps a
 * snapshot of what each row shows. TransferDelegate paints a row from the model's roles.
 * TransfersDialog holds the list, the stop and empty messages, and the buttons. TransfersButton
 * shows the number of active jobs as a badge. The dialog and the button hear the queue's changed
 * signal through a single-shot timer, so a burst of notifications leads to at most one redraw per
 * interval.
 */
#include "screens/transfers.h"

#include "detached.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets.h"
#include "screens/node_list_model.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace cobaltine {

const QString TransfersDialog::emptyText = QStringLiteral(
    "Nothing uploaded yet. Share files to Cobaltine, drop them on the window or use Upload files.");

// A queued job that has an error text shows that text instead of "Waiting". A failed job without
// one shows "Failed".
QString _line(const UploadJob& job) {
    switch (job.state) {
    case UploadState::Done:
        return job.verified ? QStringLiteral("Copied and checked") : QStringLiteral("Copied");
    case UploadState::Duplicate:
        return QStringLiteral("Already in your cloud");
    case UploadState::Failed:
        return job.error.value_or(QStringLiteral("Failed"));
    case UploadState::Uploading:
        return _size(job.sent) + QStringLiteral(" of ") + _size(job.size);
    case UploadState::Queued:
        break;
    }
    return job.error.value_or(QStringLiteral("Waiting"));
}

// --- TransfersModel ---

TransfersModel::TransfersModel(UploadQueue& queue, QObject* parent)
    : QAbstractListModel(parent), m_queue(queue) {
    refresh();
}

TransfersModel::Shown TransfersModel::shownOf(const UploadJob& job) {
    QString subtitle = _line(job);
    // The parent label is appended in every state except Uploading, for example "Copied · Photos".
    if (job.state != UploadState::Uploading && !job.parentLabel.isEmpty())
        subtitle += QStringLiteral(" · ") + job.parentLabel;
    return {job.state, job.sent, job.size, subtitle};
}

void TransfersModel::refresh() {
    const QList<UploadQueue::JobPtr>& jobs = m_queue.jobs();
    // Rows are the last `limit` jobs of the queue in reverse order. With 700 jobs there are 500
    // rows, from jobs[699] down to jobs[200].
    const qsizetype count = std::min<qsizetype>(limit, jobs.size());
    // The rows count as the same only when the count matches and every row holds the same job
    // pointer in the same place. Any job that is added, removed or reordered among the newest
    // breaks this.
    bool same = count == m_rows.size();
    for (qsizetype i = 0; same && i < count; ++i)
        same = m_rows[i] == jobs[jobs.size() - 1 - i];
    if (!same) {
        // Any change in which jobs are shown causes a full reset, which also rebuilds every
        // snapshot.
        beginResetModel();
        m_rows.clear();
        m_shown.clear();
        m_rows.reserve(count);
        m_shown.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            m_rows.append(jobs[jobs.size() - 1 - i]);
            m_shown.append(shownOf(*m_rows.last()));
        }
        endResetModel();
        return;
    }
    // With the same jobs, each row's fresh snapshot is compared with the stored one. Only rows
    // that differ are signalled, so a progress update repaints single rows.
    for (qsizetype i = 0; i < count; ++i) {
        Shown now = shownOf(*m_rows[i]);
        if (now == m_shown[i]) continue;
        m_shown[i] = std::move(now);
        const QModelIndex at = index(int(i));
        emit dataChanged(at, at);
    }
}

int TransfersModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TransfersModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const UploadJob& job = *m_rows[index.row()];
    const Shown& shown = m_shown[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return job.name;
    case Qt::ToolTipRole:
        return job.name;
    case Qt::AccessibleDescriptionRole:
    case SubtitleRole:
        return shown.subtitle;
    case StateRole:
        return int(shown.state);
    // Progress is in thousandths. For example, 3 MB sent of 12 MB gives 250, and a sent count
    // above the size is capped at 1000.
    case ProgressRole:
        // Per mille of the size: 0 for an empty file.
        return shown.size > 0 ? int(std::clamp<qint64>(shown.sent * 1000 / shown.size, 0, 1000)) : 0;
    default:
        return {};
    }
}

// --- TransferDelegate ---

namespace {

// The same row height is used by sizeHint and by the dialog's list-height calculation.
constexpr int rowHeight = 56;
constexpr int iconSide = 22;

// Done and Duplicate share the check icon, Failed gets the error sign, and Queued and Uploading
// fall through to the clock.
ui::Icon iconOf(UploadState state) {
    switch (state) {
    case UploadState::Done:
    case UploadState::Duplicate:
        return ui::Icon::CheckCircle;
    case UploadState::Failed:
        return ui::Icon::ErrorSign;
    default:
        return ui::Icon::Clock;
    }
}

} // namespace

QSize TransferDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Only the height matters, since the view stretches the row across its width. The dialog sets
    // uniform item sizes, so every row is 56 high.
    return QSize(1, rowHeight);
}

void TransferDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    p->save();
    const QRect r = option.rect;
    if (option.state & QStyle::State_Selected) p->fillRect(r, Ag::color(Ag::nearWhite, 20));
    const auto state = UploadState(index.data(TransfersModel::StateRole).toInt());
    const QColor iconColour = state == UploadState::Failed ? Ag::color(Ag::errorRed)
                              : state == UploadState::Done || state == UploadState::Duplicate
                                  ? Ag::color(Ag::gold)
                                  : Ag::color(Ag::greyBlue);
    const QPixmap icon =
        ui::iconPixmap(iconOf(state), iconSide, iconColour, p->device()->devicePixelRatioF());
    p->drawPixmap(r.x() + 4, r.y() + (r.height() - iconSide) / 2, icon);

    // The text starts after a 4 margin, the 22 icon and a 16 gap, which is 42 from the row's left
    // edge. The width keeps 4 free on the right and never goes below 0.
    const int left = r.x() + 4 + iconSide + 16;
    const int width = std::max(0, r.right() - left - 4);
    QFont titleFont = option.font;
    const QFontMetrics titleMetrics(titleFont);
    QFont smallFont = option.font;
    smallFont.setPointSizeF(option.font.pointSizeF() * 0.86);
    const QFontMetrics smallMetrics(smallFont);

    int y = r.y() + 7;
    p->setFont(titleFont);
    p->setPen(Ag::color(Ag::nearWhite));
    p->drawText(QRect(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                titleMetrics.elidedText(index.data().toString(), Qt::ElideRight, width));
    y += titleMetrics.height() + 3;
    // Only uploading rows draw the 4-high track and move down 7 for it. In other rows the status
    // line sits right under the name.
    if (state == UploadState::Uploading) {
        const QRect track(left, y, width, 4);
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(Ag::color(Ag::nearWhite, 40));
        p->drawRoundedRect(track, 2, 2);
        // The product is taken in qint64 before dividing. For example, a width of 400 at 250
        // thousandths fills 100.
        const int filled = int(qint64(width) * index.data(TransfersModel::ProgressRole).toInt() / 1000);
        if (filled > 0) {
            p->setBrush(Ag::color(Ag::gold));
            p->drawRoundedRect(QRect(left, y, filled, 4), 2, 2);
        }
        y += 7;
    }
    p->setFont(smallFont);
    p->setPen(state == UploadState::Failed ? Ag::color(Ag::errorRed) : Ag::color(Ag::greyBlue));
    p->drawText(
        QRect(left, y, width, smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        smallMetrics.elidedText(index.data(TransfersModel::SubtitleRole).toString(), Qt::ElideRight, width));
    p->restore();
}

// --- TransfersDialog ---

TransfersDialog::TransfersDialog(AppState& state, QWidget* parent)
    : QDialog(parent), m_state(state), m_model(new TransfersModel(state.uploads(), this)) {
    setObjectName(QStringLiteral("transfersDialog"));
    setWindowTitle(QStringLiteral("Uploads"));
    setAccessibleName(QStringLiteral("Uploads"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(0);
    layout->addWidget(ui::text(QStringLiteral("Uploads"), ui::TextStyle::Headline));
    layout->addSpacing(12);

    // The stop message shows why the queue stopped. redraw hides it when there is none.
    m_stop = ui::text(QString(), ui::TextStyle::Body);
    m_stop->setObjectName(QStringLiteral("stopMessage"));
    m_stop->setWordWrap(true);
    m_stop->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::css(Ag::errorRed)));
    m_stop->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(m_stop);
    m_empty = ui::text(emptyText, ui::TextStyle::Body);
    m_empty->setObjectName(QStringLiteral("emptyText"));
    m_empty->setWordWrap(true);
    layout->addWidget(m_empty);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("transferList"));
    m_list->setAccessibleName(QStringLiteral("Uploads"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new TransferDelegate(m_list));
    layout->addWidget(m_list, 1);

    layout->addSpacing(12);
    auto* buttons = new QDialogButtonBox(this);
    // Every button has the action role and has auto-default turned off, so Enter goes only to
    // Close, which is made the default below.
    const auto add = [&](const QString& label, const QString& name) {
        auto* button = new QPushButton(label, buttons);
        button->setObjectName(name);
        button->setAccessibleName(label);
        button->setAutoDefault(false);
        buttons->addButton(button, QDialogButtonBox::ActionRole);
        return button;
    };
    m_tryAgain = add(QStringLiteral("Try again"), QStringLiteral("tryAgainButton"));
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { runDetached(_retry()); });
    auto* clear = add(QStringLiteral("Clear finished"), QStringLiteral("clearFinishedButton"));
    connect(clear, &QPushButton::clicked, this, [this] { runDetached(m_state.uploads().clearFinished()); });
    auto* close = add(QStringLiteral("Close"), QStringLiteral("closeButton"));
    close->setProperty("outlined", true);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(buttons);

    // 520 wide, or the window's width less a margin on a narrow window.
    int width = contentWidth;
    // For example, a 500-wide window gives 500 − 48 − 24 − 24 = 404. The width never goes below
    // 200.
    if (parent && parent->window()->width() > 0)
        width = std::min(width, parent->window()->width() - 48 - layout->contentsMargins().left() -
                                    layout->contentsMargins().right());
    width = std::max(200, width);
    m_list->setFixedWidth(width);
    m_stop->setFixedWidth(width);
    m_empty->setFixedWidth(width);

    // Single-shot throttle: the first change starts the timer, and further changes while it runs
    // are absorbed, so redraw runs at most once per redrawInterval.
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(redrawInterval);
    connect(&m_redraw, &QTimer::timeout, this, &TransfersDialog::redraw);
    connect(&m_state.uploads(), &UploadQueue::changed, this, [this] {
        if (!m_redraw.isActive()) m_redraw.start();
    });
    // Drawn once here so the list, labels and buttons are right before the first notification
    // arrives.
    redraw();
}

void TransfersDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the window, not on the small button that opened it.
    if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
}

QCoro::Task<void> TransfersDialog::_retry() {
    // The state outlives the dialog, which may close while the queue is saved.
    AppState* state = &m_state;
    // Failed jobs go back to the queue first. The queue is run again only when a session api is
    // present, and that run is also detached.
    co_await state->uploads().retryFailed();
    if (ApiPtr api = state->api()) runDetached(state->uploads().run(api));
}

void TransfersDialog::redraw() {
    const UploadQueue& queue = m_state.uploads();
    m_model->refresh();
    const std::optional<QString>& stop = queue.stopMessage();
    m_stop->setVisible(stop.has_value());
    if (stop) m_stop->setText(*stop);
    const bool empty = queue.jobs().isEmpty();
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
    const bool failed =
        std::any_of(queue.jobs().begin(), queue.jobs().end(),
                    [](const UploadQueue::JobPtr& j) { return j->state == UploadState::Failed; });
    // "Try again" shows when any job has failed or the queue has a stop message.
    m_tryAgain->setVisible(failed || stop.has_value());

    // As tall as the rows need, within the window.
    const int rowsHeight = m_model->rowCount() * rowHeight + 2;
    const int room = parentWidget() ? parentWidget()->window()->height() - 260 : 480;
    const int height = std::clamp(rowsHeight, 0, std::max(120, room));
    // The dialog is resized only when the height changes, or in any case while the dialog is not
    // yet visible. This avoids re-laying out the dialog on every progress update.
    if (m_list->height() != height || !isVisible()) {
        m_list->setFixedHeight(height);
        adjustSize();
    }
}

// --- TransfersButton ---

TransfersButton::TransfersButton(AppState& state, QWidget* parent)
    : ui::BadgeButton(QStringLiteral("transfersButton"), QStringLiteral("Uploads"), ui::Icon::CloudUpload,
                      QStringLiteral("transfersBadge"), parent),
      m_state(state) {
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(TransfersDialog::redrawInterval);
    connect(&m_redraw, &QTimer::timeout, this, &TransfersButton::redraw);
    connect(this, &QToolButton::clicked, this, &TransfersButton::openDialog);
    redraw();
}

TransfersDialog* TransfersButton::openDialog() {
    // The dialog deletes itself when closed, so each click builds a fresh dialog that reads the
    // queue's current state.
    auto* dialog = new TransfersDialog(m_state, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->open();
    return dialog;
}

void TransfersButton::showEvent(QShowEvent* event) {
    QToolButton::showEvent(event);
    // Listens only while shown; catches up with what happened meanwhile.
    if (!m_listening)
        m_listening = connect(&m_state.uploads(), &UploadQueue::changed, this, [this] {
            if (!m_redraw.isActive()) m_redraw.start();
        });
    redraw();
}

void TransfersButton::hideEvent(QHideEvent* event) {
    QToolButton::hideEvent(event);
    // Dropping the connection and stopping the pending timer means a hidden button does no work
    // when the queue changes.
    disconnect(m_listening);
    m_listening = {};
    m_redraw.stop();
}

void TransfersButton::redraw() {
    const int active = m_state.uploads().active();
    // For example, 3 active jobs give a badge of 3 and the text "3 to do".
    setCount(active, QStringLiteral("%1 to do").arg(active));
}

} // namespace cobaltine
