/*
 * Keeps the browse screen's folder stack and the listing of its top folder, asking m_api for the
 * current client at each fetch. openTab resets the stack to a tab's root: for tab 0 it fetches the
 * root of "My files", and for any other tab it pushes an entry with no id that stands for "Shared
 * with me". load then fetches that folder's children or the shared list. Each fetch takes the next
 * m_generation number, and after every await an answer is applied only while the object still
 * exists (QPointer) and its number is still the latest. Failures go through fail, which turns a
 * 401 into unauthorized().
 */
#include "folder_listing.h"

#include <QPointer>

namespace cobaltine {

FolderListing::FolderListing(std::function<ApiPtr()> api, QObject* parent)
    : QObject(parent), m_api(std::move(api)) {}

FolderListing::~FolderListing() = default;

std::optional<QString> FolderListing::here() const {
    if (m_stack.isEmpty()) return std::nullopt;
    return m_stack.last().id;
}

QCoro::Task<void> FolderListing::openTab(int index) {
    QPointer<FolderListing> self(this);
    // openTab takes a number too, so a load begun while root() is pending makes this root answer
    // stale.
    const quint64 mine = ++m_generation;
    m_tab = index;
    m_stack.clear();
    emit changed();
    if (index != 0) {
        m_stack.append({std::nullopt, QStringLiteral("Shared with me")});
    } else {
        const ApiPtr client = m_api();
        // With no session the stack stays empty; a later load() opens the tab again.
        if (!client) co_return;
        try {
            const Node root = co_await client->root();
            // A later tab choice or load owns the stack now.
            if (!self || mine != m_generation) co_return;
            m_stack.append({root.id(), QStringLiteral("My files")});
        } catch (const Error& error) {
            if (self && mine == m_generation) fail(error);
            co_return;
        }
    }
    co_await load();
}

QCoro::Task<void> FolderListing::load() {
    // An empty stack means the root was never fetched, so loading retries the whole tab. The error
    // is cleared first so the retry starts clean.
    if (m_stack.isEmpty()) {
        m_error.reset();
        co_await openTab(m_tab);
        co_return;
    }
    QPointer<FolderListing> self(this);
    const quint64 mine = ++m_generation;
    m_nodes.reset();
    m_error.reset();
    emit loadStarted();
    emit changed();
    // Copied, because the stack may change while the fetch is awaited.
    const Folder folder = m_stack.last();
    const ApiPtr client = m_api();
    if (!client) co_return;
    try {
        // Kept out of a conditional expression: GCC 12 miscompiles co_await in one.
        QList<Node> nodes;
        if (folder.id)
            nodes = co_await client->children(*folder.id);
        else
            nodes = co_await client->sharedWithMe();
        if (!self || mine != m_generation) co_return;
        m_nodes = std::move(nodes);
        emit listed();
        emit changed();
    } catch (const Error& error) {
        if (self && mine == m_generation) fail(error);
    }
}

QCoro::Task<void> FolderListing::enter(Node folder) {
    m_stack.append({folder.id(), folder.name()});
    co_await load();
}

QCoro::Task<void> FolderListing::upTo(int index) {
    // Valid indexes run from 0 to size - 2. For a stack of three, index 1 keeps two entries; index
    // 2 is the top itself and does nothing.
    if (index >= m_stack.size() - 1 || index < 0) co_return;
    m_stack.resize(index + 1);
    co_await load();
}

QCoro::Task<bool> FolderListing::back() {
    // A stack of one or none has nothing above its root, and the caller gets true.
    if (m_stack.size() < 2) co_return true;
    m_stack.removeLast();
    co_await load();
    co_return false;
}

void FolderListing::fail(const Error& error) {
    // An expired session leaves m_error alone and emits no changed().
    if (const auto* apiError = dynamic_cast<const ApiError*>(&error); apiError && apiError->status() == 401) {
        emit unauthorized();
        return;
    }
    m_error = error.message();
    emit changed();
}

} // namespace cobaltine
