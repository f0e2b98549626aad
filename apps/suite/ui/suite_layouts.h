// The suite window's two layouts. SuiteFlowLayout lines items up left to right and wraps them
// into rows, each row's items centred vertically, optionally with the last item flush right.
// SuiteGridLayout puts items into columns of equal width that fill the width; linked grids
// share one column width and one row height. Both answer height-for-width. Hidden widgets
// take no place. Each layout owns its items.
#pragma once

#include <QLayout>
#include <QList>
#include <QPointer>

// The item list both layouts share: the layout owns its items, and indexes outside the list
// give null.
class SuiteItemsLayout : public QLayout {
public:
    explicit SuiteItemsLayout(QWidget *parent);
    ~SuiteItemsLayout() override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;

protected:
    QList<QLayoutItem *> m_items;
};

class SuiteFlowLayout : public SuiteItemsLayout {
public:
    SuiteFlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing);

    // Pushes the last visible item to the right edge; with `keepLeftWhenAlone` it stays at
    // the left when it starts a row.
    void setLastItemRight(bool right, bool keepLeftWhenAlone);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;

private:
    int pass(const QRect &rect, bool apply) const;

    int m_horizontalSpacing;
    int m_verticalSpacing;
    bool m_lastItemRight = false;
    bool m_keepLastLeftWhenAlone = false;
};

class SuiteGridLayout : public SuiteItemsLayout {
public:
    SuiteGridLayout(QWidget *parent, int spacing);

    // Links the grids both ways; nothing for null, this grid or a grid already linked.
    void shareColumns(SuiteGridLayout *other);
    // 228, or the largest "suiteColumnWidth" of a visible widget here or in a linked grid.
    int columnWidth() const;
    // How many columns a grid of that width shows (margins not subtracted).
    int columnCount(int width) const;
    // The tallest visible item here or in a linked grid at that cell width; 0 for none.
    int rowHeight(int cellWidth) const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;

private:
    struct Cells {
        int columns;
        int cellWidth;
    };
    Cells cells(int width) const;
    int pass(const QRect &rect, bool apply) const;
    QList<const SuiteGridLayout *> withPeers() const;

    int m_spacing;
    QList<QPointer<SuiteGridLayout>> m_peers;
    int m_cachedRowHeight = -1;
    int m_cachedColumnWidth = -1;
};
