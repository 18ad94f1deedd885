/*
 * Maps a node to its icon, checking the folder flag first and then the MIME prefix. Also exposes a
 * node list as a flat list model: setNodes replaces every row in one reset. data answers the name
 * for display and accessibility roles and the whole node for NodeRole.
 */
#include "screens/node_list_model.h"

namespace cobaltine {

ui::Icon iconFor(const Node& node) {
    if (node.isFolder()) return ui::Icon::Folder;
    const QString mime = node.mime();
    if (mime.startsWith(QStringLiteral("image/"))) return ui::Icon::Image;
    if (mime.startsWith(QStringLiteral("video/"))) return ui::Icon::Movie;
    if (mime.startsWith(QStringLiteral("audio/"))) return ui::Icon::MusicNote;
    return ui::Icon::File;
}

void NodeListModel::setNodes(QList<Node> nodes) {
    beginResetModel();
    m_nodes = std::move(nodes);
    endResetModel();
}

int NodeListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a child index, which has no rows; this keeps the model flat.
    return parent.isValid() ? 0 : int(m_nodes.size());
}

QVariant NodeListModel::data(const QModelIndex& index, int role) const {
    // An invalid index or a row past the end gets an empty variant.
    if (!index.isValid() || index.row() >= m_nodes.size()) return {};
    const Node& node = m_nodes.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return node.name();
    case NodeRole:
        return QVariant::fromValue(node);
    default:
        return {};
    }
}

} // namespace cobaltine
