// The cloud folder picker: a full-window page over the current screen that walks down "My files",
// creates folders on the way and answers the folder chosen.
#pragma once

#include "api/api.h"
#include "app_export.h"
#include "navigator.h"

#include <QCoroTask>
#include <QListView>
#include <QMetaType>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QLabel;
class QStackedWidget;
class QStandardItemModel;
class QToolButton;

namespace cobaltine {

// A cloud folder the user chose: its id, and the names from "My files" down to it joined by " › ".
struct PickedFolder {
    QString id;
    QString label;
};

// Opens the picker over the navigator's current page; none when it is closed without a choice.
APP_EXPORT QCoro::Task<std::optional<PickedFolder>> pickCloudFolder(Navigator& navigator, ApiPtr api,
                                                                    QString title);

// The folder list: Enter opens the current row.
class FolderList : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;

signals:
    void openRequested(const QModelIndex& index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class APP_EXPORT FolderPicker : public QWidget {
    Q_OBJECT
public:
    static const QString rootName;
    static const QString separator;
    static const QString emptyHint;

    FolderPicker(ApiPtr api, QString title, Navigator& navigator, QWidget* parent = nullptr);

    const QList<Node>& path() const { return m_path; }
    // None while a listing runs.
    const std::optional<QList<Node>>& folders() const { return m_folders; }
    const std::optional<QString>& error() const { return m_error; }
    QString label() const;

    QCoro::Task<void> _start();
    QCoro::Task<void> _load();
    QCoro::Task<void> _down(Node folder);
    // Goes up one level, or closes the page with no result at the root.
    void _back();
    // Asks for a name and moves into the folder of that name, created when missing.
    QCoro::Task<void> _newFolder();
    // Closes the page with the folder shown.
    void _choose();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    ApiPtr m_api;
    Navigator& m_navigator;
    QList<Node> m_path;
    std::optional<QList<Node>> m_folders;
    std::optional<QString> m_error;
    bool m_started = false;
    // Counts listings, so that only the latest one is shown.
    quint64 m_loads = 0;

    QToolButton* m_newFolder;
    QWidget* m_pathRow;
    QLabel* m_pathLabel;
    QStackedWidget* m_main;
    QLabel* m_errorLabel;
    QWidget* m_busy;
    QWidget* m_listPage;
    QLabel* m_hint;
    FolderList* m_list;
    QStandardItemModel* m_model;
    QAbstractButton* m_use;
};

} // namespace cobaltine

Q_DECLARE_METATYPE(cobaltine::PickedFolder)
