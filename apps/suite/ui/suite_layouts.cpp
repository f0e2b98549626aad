/*
 * Provides a base layout that stores items, a flow that wraps them into lines and a grid of equal
 * cells. Flow and grid each send measuring and placing through one pass routine with an apply
 * flag, so the height reported for a width comes from the same arithmetic that positions the
 * items. Empty items, such as those of hidden widgets, take no room. Grids can be linked as peers;
 * they then derive column width and row height from each other's items, and a change in one asks
 * the others to lay out again.
 */
#include "apps/suite/ui/suite_layouts.h"

#include <QWidget>

#include <algorithm>

namespace {

constexpr int kMinimumColumnWidth = 228;

} // namespace

// ---- Items ----

SuiteItemsLayout::SuiteItemsLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

// QLayout leaves deleting the items to the subclass. Each one is taken out of the list before it
// is deleted, so the list holds no dangling pointer. Deleting a widget's item does not delete the
// widget.
SuiteItemsLayout::~SuiteItemsLayout()
{
    while (!m_items.isEmpty())
        delete m_items.takeFirst();
}

void SuiteItemsLayout::addItem(QLayoutItem *item)
{
    m_items << item;
}

// Qt walks a layout by raising the index until it gets null, so an index out of range has to be
// answered that way.
QLayoutItem *SuiteItemsLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

// The caller owns the item it gets back; the destructor no longer sees it.
QLayoutItem *SuiteItemsLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int SuiteItemsLayout::count() const
{
    return int(m_items.size());
}

// ---- Flow ----

SuiteFlowLayout::SuiteFlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : SuiteItemsLayout(parent), m_horizontalSpacing(horizontalSpacing), m_verticalSpacing(verticalSpacing)
{
}

void SuiteFlowLayout::setLastItemRight(bool right, bool keepLeftWhenAlone)
{
    m_lastItemRight = right;
    m_keepLastLeftWhenAlone = keepLeftWhenAlone;
    invalidate();
}

bool SuiteFlowLayout::hasHeightForWidth() const
{
    return true;
}

// The pass reads only the rectangle's position and width, so a height of 0 will do.
int SuiteFlowLayout::heightForWidth(int width) const
{
    return pass(QRect(0, 0, width, 0), false);
}

void SuiteFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    pass(rect, true);
}

// Asks for all items on one line: widths 100 and 80 with a spacing of 10 give 190, plus margins.
// Wrapping starts when the parent grants less.
QSize SuiteFlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        if (width > 0)
            width += m_horizontalSpacing;
        width += hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

// An item that wraps by itself (a nested flow) may get less than its one-line width: it grows
// in height instead (pass() asks it for the height at the width it gets). Asking for its
// whole line here would make the parent lay this row out wider than it is, at the height of
// that width, and cut off the item's wrapped lines.
QSize SuiteFlowLayout::minimumSize() const
{
    QSize size(-1, -1);
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->hasHeightForWidth() ? item->minimumSize() : item->sizeHint());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

Qt::Orientations SuiteFlowLayout::expandingDirections() const
{
    return {};
}

// Fills lines from left to right and returns the height used, margins included. With width 200,
// spacing 10 and items of 90, 90 and 60, the first two end at 190 and the third wraps. Without
// items only the margins remain.
int SuiteFlowLayout::pass(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.left();
    int y = area.top();
    int lineHeight = 0;
    QList<QPair<QLayoutItem *, QRect>> row;
    QLayoutItem *last = nullptr;
    // The last item that takes room is looked up, not the last in the list, so a hidden trailing
    // item passes the right-hand place on to the one before it.
    if (m_lastItemRight) {
        for (QLayoutItem *item : m_items) {
            if (!item->isEmpty())
                last = item;
        }
    }
    // Items are centred vertically in their line, which needs the final line height. Geometries
    // are therefore collected and applied once the line is complete: an item 20 high in a line of
    // 40 moves down by 10.
    const auto closeRow = [&] {
        if (apply) {
            for (auto &[item, geometry] : row)
                item->setGeometry(geometry.translated(0, (lineHeight - geometry.height()) / 2));
        }
        row.clear();
    };
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        QSize size = item->sizeHint();
        // An item too wide for a whole line that can trade width for height is narrowed to the
        // line. Others keep their width and stick out.
        if (size.width() > area.width() && item->hasHeightForWidth())
            size = QSize(area.width(), item->heightForWidth(area.width()));
        // The first item of a line does not wrap, however wide it is, or it would leave an empty
        // line behind. QRect::right() is one less than the true edge, hence the + 1.
        if (x > area.left() && x + size.width() > area.right() + 1) {
            // Must come before the line height is reset, as the lambda reads it by reference.
            closeRow();
            x = area.left();
            y = y + m_verticalSpacing + lineHeight;
            lineHeight = 0;
        }
        // Runs after the wrap test, so the item moves within the line it ended up in. The maximum
        // keeps it from sliding left over its neighbour.
        if (item == last && (!m_keepLastLeftWhenAlone || x != area.left()))
            x = std::max(x, area.right() + 1 - size.width());
        row.append({item, QRect(QPoint(x, y), size)});
        x = x + m_horizontalSpacing + size.width();
        lineHeight = std::max(lineHeight, size.height());
    }
    closeRow();
    const QMargins m = contentsMargins();
    return y + lineHeight - area.top() + m.top() + m.bottom();
}

// ---- Grid ----

SuiteGridLayout::SuiteGridLayout(QWidget *parent, int spacing) : SuiteItemsLayout(parent), m_spacing(spacing) {}

// Links both ways at once, so checking one side's list is enough to spot a repeated call. Links
// are not followed further: for three grids to share sizes, each pair has to be linked.
void SuiteGridLayout::shareColumns(SuiteGridLayout *other)
{
    if (!other || other == this)
        return;
    for (const QPointer<SuiteGridLayout> &peer : m_peers) {
        if (peer == other)
            return;
    }
    m_peers << QPointer<SuiteGridLayout>(other);
    other->m_peers << QPointer<SuiteGridLayout>(this);
}

// Peers are held by QPointer, so one that was destroyed reads as null and is skipped.
QList<const SuiteGridLayout *> SuiteGridLayout::withPeers() const
{
    QList<const SuiteGridLayout *> grids{this};
    for (const QPointer<SuiteGridLayout> &peer : m_peers) {
        if (peer)
            grids << peer.data();
    }
    return grids;
}

// The widest "suiteColumnWidth" property among the visible widgets of this grid and its peers, and
// at least the minimum of 228.
int SuiteGridLayout::columnWidth() const
{
    int width = kMinimumColumnWidth;
    for (const SuiteGridLayout *grid : withPeers()) {
        for (QLayoutItem *item : grid->m_items) {
            if (item->isEmpty() || !item->widget())
                continue;
            const QVariant wanted = item->widget()->property("suiteColumnWidth");
            if (wanted.isValid())
                width = std::max(width, wanted.toInt());
        }
    }
    return width;
}

int SuiteGridLayout::columnCount(int width) const
{
    // n columns need n widths and n - 1 spacings, so adding one spacing to the width makes a plain
    // division work. With spacing 10 and columns of 228, width 703 gives 713 / 238 = 2 and width
    // 704 gives 3.
    return std::max(1, (width + m_spacing) / (m_spacing + std::max(columnWidth(), 1)));
}

// One height serves every row. The peers' items are measured at this grid's cell width, so linked
// grids of equal width get equal rows.
int SuiteGridLayout::rowHeight(int cellWidth) const
{
    int height = 0;
    for (const SuiteGridLayout *grid : withPeers()) {
        for (QLayoutItem *item : grid->m_items) {
            if (item->isEmpty())
                continue;
            height = std::max(height,
                              item->hasHeightForWidth() ? item->heightForWidth(cellWidth) : item->sizeHint().height());
        }
    }
    return height;
}

// Spreads the leftover width over the columns: 703 in two columns with spacing 10 gives cells of
// 346. The pixel lost in rounding stays free at the right.
SuiteGridLayout::Cells SuiteGridLayout::cells(int width) const
{
    const int columns = columnCount(width);
    return {columns, std::max(1, (width - (columns - 1) * m_spacing) / columns)};
}

bool SuiteGridLayout::hasHeightForWidth() const
{
    return true;
}

int SuiteGridLayout::heightForWidth(int width) const
{
    return pass(QRect(0, 0, width, 0), false);
}

void SuiteGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    pass(rect, true);
    const Cells now = cells(rect.marginsRemoved(contentsMargins()).width());
    const int height = rowHeight(now.cellWidth);
    const int column = columnWidth();
    // The cached values serve only this comparison; measuring works them out afresh. Stopping here
    // when nothing changed keeps linked grids from triggering each other endlessly.
    if (height == m_cachedRowHeight && column == m_cachedColumnWidth)
        return;
    m_cachedRowHeight = height;
    m_cachedColumnWidth = column;
    // The peers lay themselves out again with the new shared values; their own pass finds
    // nothing changed and leaves this grid alone.
    for (const QPointer<SuiteGridLayout> &peer : m_peers) {
        if (!peer)
            continue;
        // Invalidating drops what the layout has cached; updateGeometry() then tells the parent's
        // layout to ask for the size again.
        peer->invalidate();
        if (QWidget *widget = peer->parentWidget())
            widget->updateGeometry();
    }
}

QSize SuiteGridLayout::sizeHint() const
{
    const int width = m_spacing + 2 * kMinimumColumnWidth;
    return QSize(width, heightForWidth(width));
}

// One column and the tallest minimum of a single item. The height needed for all rows depends on
// the width and is reported by heightForWidth().
QSize SuiteGridLayout::minimumSize() const
{
    int height = 0;
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            height = std::max(height, item->minimumSize().height());
    }
    const QMargins m = contentsMargins();
    return QSize(kMinimumColumnWidth + m.left() + m.right(), height + m.top() + m.bottom());
}

Qt::Orientations SuiteGridLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

int SuiteGridLayout::pass(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const Cells grid = cells(area.width());
    // Cells are numbered over the visible items only, so a hidden item leaves no gap.
    QList<QLayoutItem *> visible;
    for (QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            visible << item;
    }
    const int height = rowHeight(grid.cellWidth);
    int y = area.top();
    for (qsizetype start = 0; start < visible.size(); start += grid.columns) {
        if (apply) {
            for (int c = 0; c < grid.columns && start + c < visible.size(); ++c)
                visible.at(start + c)->setGeometry(
                    QRect(area.left() + c * (grid.cellWidth + m_spacing), y, grid.cellWidth, height));
        }
        y = y + height + m_spacing;
    }
    // Each row added a spacing below itself, and the last one is taken back: two rows of 100 with
    // spacing 10 give 210. Without rows there is none to remove.
    if (!visible.isEmpty())
        y -= m_spacing;
    const QMargins m = contentsMargins();
    return y - area.top() + m.top() + m.bottom();
}
