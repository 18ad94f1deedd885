// The listing of a folder as an item model, the item icons and the readable size text.
#pragma once

#include "api/api.h"
#include "app_export.h"

#include <QAbstractListModel>
#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace cobaltine {

// The item icons first, then the screens' own.
enum class ItemIcon {
    Folder,
    Image,
    Movie,
    MusicNote,
    File,
    People,
    List,
    Grid,
    Refresh,
    Back,
    ChevronLeft,
    ChevronRight,
    Download
};

APP_EXPORT ItemIcon iconFor(const Node& node);
// The icon drawn in one colour on a transparent square of the given side.
APP_EXPORT QPixmap iconPixmap(ItemIcon icon, int side, const QColor& colour, qreal devicePixelRatio = 1.0);
// The icon for buttons: `colour` normally, `checked` when the button is checked.
APP_EXPORT QIcon glyph(ItemIcon icon, const QColor& colour, const QColor& checked = {});
// Byte counts in B, KB, MB, GB or TB.
APP_EXPORT QString _size(qint64 bytes);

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
