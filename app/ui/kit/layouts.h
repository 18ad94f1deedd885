// Layouts the screens share: a row that wraps its children, and a box that keeps its child at an
// aspect ratio.
#pragma once

#include "app_export.h"

#include <QLayout>
#include <QList>
#include <QWidget>

namespace cobaltine::ui {

// Arranges children left to right and wraps them into rows.
class APP_EXPORT FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int spacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int i) const override { return m_items.value(i); }
    QLayoutItem* takeAt(int i) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

// Keeps a child at an aspect ratio, centred in whatever room it gets.
class APP_EXPORT AspectBox : public QWidget {
public:
    explicit AspectBox(QWidget* child, QWidget* parent = nullptr);
    // Width over height; 16:9 when not positive.
    void setRatio(qreal ratio);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QWidget* m_child;
    qreal m_ratio = 16.0 / 9.0;
};

} // namespace cobaltine::ui
