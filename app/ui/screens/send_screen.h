// The send screen: where files without a destination go (launch paths, shared files, a drop
// where no folder is open). It shows the items, the destination folder and "Upload".
#pragma once

#include "app_export.h"
#include "app_state.h"
#include "navigator.h"
#include "screens/folder_picker.h"

#include <QWidget>
#include <optional>

class QAbstractButton;
class QLabel;
class QListView;
class QStandardItemModel;

namespace cobaltine {

class APP_EXPORT SendScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxRows = 300;
    // The preference holding [id, label] of the folder last sent to.
    static const QString lastFolderKey;

    SendScreen(AppState& state, Navigator& navigator, QList<LocalItem> items, QWidget* parent = nullptr);

    const QList<LocalItem>& items() const { return m_items; }
    const std::optional<PickedFolder>& destination() const { return m_destination; }
    bool sending() const { return m_sending; }
    // Done once the destination has been restored (or could not be).
    bool restored() const { return m_restored; }

    QCoro::Task<void> _restore();
    QCoro::Task<void> _change();
    QCoro::Task<void> _send();

signals:
    void restoreDone();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    QCoro::Task<void> measure();

    AppState& m_state;
    Navigator& m_navigator;
    QList<LocalItem> m_items;
    std::optional<PickedFolder> m_destination;
    std::optional<qint64> m_totalSize;
    bool m_sending = false;
    bool m_started = false;
    bool m_restored = false;

    QLabel* m_destinationLabel;
    QLabel* m_summary;
    QLabel* m_error;
    QListView* m_list;
    QStandardItemModel* m_model;
    QAbstractButton* m_upload;
};

} // namespace cobaltine
