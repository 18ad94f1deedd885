// The import screen: picks export archives of another storage service, shows their uploads and
// the server's imports with stop and resume. The running flow belongs to the application state's
// import service; the screen only observes it while shown.
#pragma once

#include "app_export.h"
#include "app_state.h"
#include "navigator.h"
#include "screens/folder_picker.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace cobaltine {

// The tile's texts of an import record.
APP_EXPORT QString importKind(const QString& detected);
APP_EXPORT QString importStateWord(const QString& state);
APP_EXPORT QString importHeading(const ImportRecord& record);
APP_EXPORT QString importCounters(const ImportRecord& record);
// "Entry … of … in archive … of …", or none when not counted yet or done.
APP_EXPORT std::optional<QString> importPosition(const ImportRecord& record);

class APP_EXPORT ImportScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr milliseconds refreshEvery{2000};
    static const QString title;
    static const QString explanation;

    // The archives chosen (none: cancelled).
    using ArchiveChooser = std::function<QCoro::Task<QStringList>(QWidget* parent)>;
    // The target folder (none: cancelled).
    using TargetChooser = std::function<QCoro::Task<std::optional<PickedFolder>>(Navigator&, ApiPtr)>;

    // The platform's multi-file dialog confirming with "Import", for export archives.
    static ArchiveChooser systemArchiveChooser();
    // The cloud folder picker titled "Import into".
    static TargetChooser folderPickerTarget();

    ImportScreen(AppState& state, Navigator& navigator, ArchiveChooser archives = systemArchiveChooser(),
                 TargetChooser target = folderPickerTarget(), QWidget* parent = nullptr);

    const QList<ImportRecord>& records() const { return m_records; }

    QCoro::Task<void> _refresh();
    QCoro::Task<void> _continuePending();
    // "Choose export files…".
    QCoro::Task<void> _new();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void open();
    void scheduleRefresh();
    void redraw();
    void redrawUploads();
    void redrawTiles();
    QWidget* _importTile(const ImportRecord& record);
    void openGuide();

    AppState& m_state;
    Navigator& m_navigator;
    ArchiveChooser m_archives;
    TargetChooser m_target;
    QList<ImportRecord> m_records;
    bool m_opened = false;

    QPushButton* m_choose;
    QLabel* m_message;
    QVBoxLayout* m_uploads;
    QStringList m_uploadIds;
    QWidget* m_importsHeading;
    QVBoxLayout* m_tiles;
    QList<QJsonObject> m_shownRecords;
};

} // namespace cobaltine
