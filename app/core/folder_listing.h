// What the browse screen lists: the tab, the stack of folders walked into, and the listing or the
// error of the folder on top. Only the answer for the folder on top is kept: an answer that
// arrives after another folder (or a reload) was asked for is dropped.
#pragma once

#include "api/api.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <optional>

namespace cobaltine {

class FolderListing : public QObject {
    Q_OBJECT
public:
    // One entry of the folder stack; no id for the root of "Shared with me".
    struct Folder {
        std::optional<QString> id;
        QString name;
    };

    // api gives the client of the moment; none while there is no session.
    explicit FolderListing(std::function<ApiPtr()> api, QObject* parent = nullptr);
    ~FolderListing() override;

    int tab() const { return m_tab; }
    const QList<Folder>& stack() const { return m_stack; }
    // None while loading.
    const std::optional<QList<Node>>& nodes() const { return m_nodes; }
    const std::optional<QString>& error() const { return m_error; }
    // The folder on top, none at the root of "Shared with me" (nowhere to upload).
    std::optional<QString> here() const;

    // Resets the stack to the tab's root and loads it. The old listing stays until the load begins.
    QCoro::Task<void> openTab(int index);
    // (Re)loads the folder on top; without one (the root could not be fetched), opens the tab again.
    QCoro::Task<void> load();
    // Walks into a folder and loads it.
    QCoro::Task<void> enter(Node folder);
    // Returns to the ancestor at a stack index and loads it; nothing when it is the folder on top.
    QCoro::Task<void> upTo(int index);
    // Goes up one folder; true when there is nothing to go up to.
    QCoro::Task<bool> back();
    // Signs out on an expired session (unauthorized()), otherwise shows the error.
    void fail(const Error& error);

signals:
    // Anything shown changed.
    void changed();
    // A load began: the listing is none until it ends.
    void loadStarted();
    // A new listing arrived (before changed()).
    void listed();
    // The server refused the session.
    void unauthorized();

private:
    std::function<ApiPtr()> m_api;
    int m_tab = 0;
    QList<Folder> m_stack;
    std::optional<QList<Node>> m_nodes;
    std::optional<QString> m_error;
    // Each request for a listing takes the next number; an answer counts only while its number
    // is the latest.
    quint64 m_generation = 0;
};

} // namespace cobaltine
