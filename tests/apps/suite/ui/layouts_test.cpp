// The flow and grid layouts on real widgets with fixed size hints.
#include "apps/suite/ui/suite_layouts.h"

#include "tests/apps/suite/app/suite_test_support.h"

#include <QWidget>

namespace {

// A widget with a fixed size hint; with `area` set it also answers height-for-width.
class Box : public QWidget {
public:
    Box(QWidget *parent, QSize hint, int area = 0) : QWidget(parent), m_hint(hint), m_area(area) {}
    QSize sizeHint() const override { return m_hint; }
    bool hasHeightForWidth() const override { return m_area > 0; }
    // The divisor is held at 1 or more so that a zero width cannot divide by zero; -1 is QWidget's
    // own answer for no height-for-width.
    int heightForWidth(int width) const override { return m_area > 0 ? m_area / std::max(width, 1) : -1; }

private:
    QSize m_hint;
    int m_area;
};

// Members are initialised in declaration order, so host has to stay ahead of flow, whose
// initialiser takes its address. The boxes are children of host and die with it; the list only
// borrows them.
struct FlowFixture {
    QWidget host;
    SuiteFlowLayout *flow = new SuiteFlowLayout(&host, 12, 8);
    QList<Box *> boxes;

    Box *add(QSize hint, int area = 0)
    {
        auto *box = new Box(&host, hint, area);
        flow->addWidget(box);
        boxes << box;
        return box;
    }
    // show() may lay the boxes out at the host's own size, so the geometry under test is set last.
    void place(int width)
    {
        host.show();
        flow->setGeometry(QRect(0, 0, width, 200));
    }
};

} // namespace

// With gaps of 12 across and 8 down, two boxes take 212 of the 300 and a third would need 324, so
// it wraps. The heights follow: 31 + 8 + 20 = 59 at 300, one row of 31 at 400.
TEST(SuiteLayouts, FlowRows)
{
    FlowFixture f;
    f.add({100, 20});
    f.add({100, 31});
    f.add({100, 20});
    f.place(300);
    EXPECT_EQ(f.boxes[0]->geometry(), QRect(0, 5, 100, 20)); // 20 beside 31: down by 5
    EXPECT_EQ(f.boxes[1]->geometry(), QRect(112, 0, 100, 31));
    EXPECT_EQ(f.boxes[2]->geometry(), QRect(0, 39, 100, 20)); // 31 + 8 below
    EXPECT_EQ(f.flow->heightForWidth(300), 59);
    EXPECT_EQ(f.flow->heightForWidth(400), 31);
    EXPECT_EQ(f.flow->sizeHint(), QSize(324, 31));
    EXPECT_EQ(f.flow->minimumSize(), QSize(100, 31));
    EXPECT_EQ(f.flow->itemAt(-1), nullptr);
    EXPECT_EQ(f.flow->itemAt(3), nullptr);
    EXPECT_EQ(f.flow->takeAt(3), nullptr);
    EXPECT_EQ(f.flow->count(), 3);
    EXPECT_EQ(SuiteFlowLayout(nullptr, 1, 1).minimumSize(), QSize(-1, -1));
}

// Flush right means x = 300 - 100 = 200. Three boxes need 324, so the third goes to a second row
// at y = 20 + 8 = 28, where the keepLeft flag decides between 0 and 200.
TEST(SuiteLayouts, FlowLastItem)
{
    struct Case {
        int items;
        bool right;
        bool keepLeft;
        QPoint last;
    };
    const Case cases[] = {
        {2, true, true, {200, 0}},   // shares a row: flush right
        {3, true, true, {0, 28}},    // alone on its row: stays left
        {3, true, false, {200, 28}}, // flush right even alone
        {2, false, false, {112, 0}},
    };
    for (const Case &item : cases) {
        FlowFixture f;
        for (int i = 0; i < item.items; ++i)
            f.add({100, 20});
        f.flow->setLastItemRight(item.right, item.keepLeft);
        f.place(300);
        EXPECT_EQ(f.boxes.last()->pos(), item.last) << item.items << item.right << item.keepLeft;
    }
    // A hidden last widget passes the flush-right place on to the visible one before it.
    FlowFixture f;
    f.add({100, 20});
    f.add({50, 20})->hide();
    f.flow->setLastItemRight(true, false);
    f.place(300);
    EXPECT_EQ(f.boxes[0]->pos(), QPoint(200, 0));
}

// A box without height-for-width keeps its 400 and overhangs the 300 wide area; one that has it is
// narrowed, and its hint height of 10 gives way to the computed 16.
TEST(SuiteLayouts, FlowWideItems)
{
    FlowFixture f;
    f.add({400, 20});
    f.add({500, 10}, 5000); // narrowed to 300, 5000 / 300 = 16 high
    f.place(300);
    EXPECT_EQ(f.boxes[0]->geometry(), QRect(0, 0, 400, 20));
    EXPECT_EQ(f.boxes[1]->geometry(), QRect(0, 28, 300, 16));
}

namespace {

struct GridFixture {
    QWidget host;
    SuiteGridLayout *grid = new SuiteGridLayout(&host, 14);
    QList<Box *> tiles;

    Box *add(int height = 100)
    {
        auto *tile = new Box(&host, {200, height});
        grid->addWidget(tile);
        tiles << tile;
        return tile;
    }
};

} // namespace

// Columns are at least 228 wide with gaps of 14: 470 = 2 × 228 + 14 just holds two, and 469 falls
// back to one full-width column. At 720 three fit, and (720 - 2 × 14) / 3 is cut to 230.
TEST(SuiteLayouts, GridColumns)
{
    GridFixture f;
    for (int i = 0; i < 5; ++i)
        f.add();
    f.host.show();
    const struct {
        int width;
        int columns;
        int cell;
    } cases[] = {{470, 2, 228}, {469, 1, 469}, {720, 3, 230}};
    for (const auto &item : cases) {
        SCOPED_TRACE(item.width);
        EXPECT_EQ(f.grid->columnCount(item.width), item.columns);
        f.grid->setGeometry(QRect(0, 0, item.width, 1000));
        EXPECT_EQ(f.tiles[0]->width(), item.cell);
        EXPECT_EQ(f.tiles[1]->x(), item.columns > 1 ? item.cell + 14 : 0);
    }
    EXPECT_EQ(f.grid->heightForWidth(470), 328);
    EXPECT_EQ(f.grid->sizeHint(), QSize(470, 328));
    // A hidden tile leaves no gap: the next one takes its cell.
    f.tiles[1]->hide();
    f.grid->setGeometry(QRect(0, 0, 470, 1000));
    EXPECT_EQ(f.tiles[2]->pos(), QPoint(242, 0));
    EXPECT_EQ(f.tiles[3]->pos(), QPoint(0, 114));
    // Four visible tiles fill two rows, 2 × 100 + 14 = 214, while count() below still includes the
    // hidden one.
    EXPECT_EQ(f.grid->heightForWidth(470), 214);
    EXPECT_EQ(f.grid->itemAt(-1), nullptr);
    EXPECT_EQ(f.grid->takeAt(5), nullptr);
    EXPECT_EQ(f.grid->count(), 5);
    EXPECT_EQ(SuiteGridLayout(nullptr, 14).heightForWidth(300), 0);
}

TEST(SuiteLayouts, LinkedGridsShareWidthAndHeight)
{
    GridFixture a;
    GridFixture b;
    a.add(100);
    a.add(100);
    Box *wide = b.add(150);
    a.grid->shareColumns(b.grid);
    a.grid->shareColumns(b.grid); // once only
    a.grid->shareColumns(a.grid);
    a.grid->shareColumns(nullptr);
    a.host.show();
    b.host.show();
    EXPECT_EQ(a.grid->columnWidth(), 228);
    EXPECT_EQ(a.grid->columnCount(720), 3);
    // Set on a tile of b alone, yet both grids answer 300: one shareColumns call links them both
    // ways. At 720 two such columns need 614 and three 928, so two remain.
    wide->setProperty("suiteColumnWidth", 300);
    EXPECT_EQ(a.grid->columnWidth(), 300);
    EXPECT_EQ(b.grid->columnWidth(), 300);
    EXPECT_EQ(a.grid->columnCount(720), 2);
    EXPECT_EQ(b.grid->columnCount(720), 2);
    EXPECT_EQ(a.grid->rowHeight(300), 150); // the peer's tallest tile
    a.grid->setGeometry(QRect(0, 0, 720, 1000));
    EXPECT_EQ(a.tiles[1]->geometry(), QRect(367, 0, 353, 150));
    // A destroyed peer is skipped.
    wide->hide();
    EXPECT_EQ(a.grid->columnWidth(), 228);
    {
        auto *host = new QWidget;
        auto *grid = new SuiteGridLayout(host, 14);
        auto *tile = new Box(host, {10, 500});
        tile->setProperty("suiteColumnWidth", 400);
        grid->addWidget(tile);
        host->show();
        a.grid->shareColumns(grid);
        EXPECT_EQ(a.grid->columnWidth(), 400);
        delete host;
    }
    // With the peer gone neither its 400 nor its 500 high tile counts, and b's only tile is
    // hidden, so a's own 228 and 100 are left.
    EXPECT_EQ(a.grid->columnWidth(), 228);
    EXPECT_EQ(a.grid->rowHeight(228), 100);
}
