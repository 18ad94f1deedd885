// The listing of a folder as an item model, the icon of an item and the readable size text.
#pragma once

#include "api/api.h"
#include "app_export.h"
#include "kit/icons.h"
#include "size_text.h"

#include <QAbstractListModel>

namespace cobaltine {

// The icon for an item: its kind.
APP_EXPORT ui::Icon iconFor(const Node& node);

class APP_EXPORT NodeListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NodeRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    void setNodes(QList<Node> nodes);
    const QList<Node>& nodes() const { return m_nodes; }
    const Node& nodeAt(int row) const { return m_nodes.at(row); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<Node> m_nodes;
};

} // namespace cobaltine

Q_DECLARE_METATYPE(cobaltine::Node)
