/*
 * Shows the most recent documents of the suite's programs as rows and keeps them in step with the
 * list stored in the data folder. A reload reads the store into m_items, renews the file watches,
 * builds the rows and starts a background check of which files still exist; the answer returns to
 * the GUI thread, updates m_items and builds the rows again. Rows and menu actions hold only an
 * index into m_items, so the rows must be rebuilt whenever that list is replaced. Removing an
 * entry changes the store and then reloads, so the store stays the one source of the list.
 */
#include "apps/suite/ui/suite_recent_panel.h"

#include "platform/shell/reveal/reveal_file.h"

#include "apps/suite/app/start_greeting.h"
#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_recent.h"
#include "apps/suite/ui/suite_look.h"
#include "apps/suite/ui/suite_widgets.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <utility>

namespace {

// Limit of the visible rows and of the rows reported to automation. The link to the full list
// appears only above it: 8 entries show no link, 9 do.
constexpr int kMaxRows = 8;

// Free functions have no tr() of their own; naming the panel's context here keeps their texts
// beside those of the panel.
QString recentText(const char *text)
{
    return QCoreApplication::translate("SuiteRecentPanel", text);
}

// The part after the last separator, either kind: the store keeps paths as the programs wrote them.
QString documentName(const QString &path)
{
    // A search without a hit gives -1, so a path without separators is returned whole. For
    // "C:\docs/a.txt" the hits are 7 and 2, the larger one wins and "a.txt" remains.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// One row; clicks and keys reach the panel through the two callbacks.
class Row : public QFrame {
public:
    // Both callbacks are called without a test, so neither may be empty.
    Row(QWidget *parent, std::function<void()> activate, std::function<void(const QPoint &)> contextMenu)
        : QFrame(parent), m_activate(std::move(activate)), m_contextMenu(std::move(contextMenu))
    {
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Activation happens on release and only inside the row, so a press can be taken back by
        // dragging the pointer away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_activate();
        QFrame::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            m_activate();
            event->accept();
            return;
        case Qt::Key_Menu:
            // The key gives no pointer position, so the menu opens at the row's lower edge, 20 px
            // in from the left.
            m_contextMenu(mapToGlobal(QPoint(20, height())));
            event->accept();
            return;
        default: QFrame::keyPressEvent(event);
        }
    }
    void contextMenuEvent(QContextMenuEvent *event) override { m_contextMenu(event->globalPos()); }
    void paintEvent(QPaintEvent *event) override
    {
        // The frame's own painting comes first, otherwise it could cover the focus line.
        QFrame::paintEvent(event);
        if (hasFocus()) {
            QPainter painter(this);
            paintSuiteFocusFrame(painter, rect());
        }
    }

private:
    std::function<void()> m_activate;
    std::function<void(const QPoint &)> m_contextMenu;
};

} // namespace

// `now` is passed in, so the result depends only on the arguments and the locale. Both times
// should be in the same time zone, because their calendar dates are compared as they stand. An
// invalid time gives an empty text, which rowSubtitle relies on.
QString formatRecentTime(const QDateTime &time, const QDateTime &now)
{
    if (!time.isValid())
        return QString();
    const QLocale locale;
    const QString clock = locale.toString(time.time(), QLocale::ShortFormat);
    const QDate day = time.date();
    if (day == now.date())
        return recentText("Today %1").arg(clock);
    // Calendar days count, not hours: at 00:10 a document opened at 23:50 is already "Yesterday".
    // Dates in the future get the full date below.
    if (day == now.date().addDays(-1))
        return recentText("Yesterday %1").arg(clock);
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // Short formats often have a two-digit year: "dd.MM.yy" becomes "dd.MM.yyyy". Without the test
    // a format that already has "yyyy" would end up with eight letters, since each "yy" in it
    // would be doubled.
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return QStringLiteral("%1 %2").arg(locale.toString(day, format), clock);
}

// `app` is used before the constructor returns, by the first reload, so it must not be null and
// must outlive the panel.
SuiteRecentPanel::SuiteRecentPanel(SuiteApp *app, QWidget *parent)
    : QWidget(parent), m_app(app), m_rowsLayout(new QVBoxLayout), m_hintLabel(new QLabel(this)),
      m_showAllLink(new QPushButton(this)), m_watcher(new QFileSystemWatcher(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    m_hintLabel->setFont(suiteFont(font(), 13, false));
    m_hintLabel->setProperty("suiteRole", QStringLiteral("faint"));
    m_hintLabel->setWordWrap(true);
    layout->addWidget(m_hintLabel);

    m_rowsLayout->setSpacing(2);
    // The rows' layout was created without a parent; adding it here hands it over to the outer
    // layout.
    layout->addLayout(m_rowsLayout);
    layout->addStretch(1);

    // The window places the link in the heading row above the panel.
    m_showAllLink->setProperty("hasCustomSize", true);
    m_showAllLink->setObjectName(QStringLiteral("SuiteFooterLink"));
    m_showAllLink->setFont(suiteFont(font(), 12, false));
    m_showAllLink->setCursor(Qt::PointingHandCursor);
    m_showAllLink->hide();
    connect(m_showAllLink, &QPushButton::clicked, this, &SuiteRecentPanel::showAllMenu);

    // The two signals complement each other: one reports changed contents of the list file, the
    // other that something was created, replaced or deleted in its folder.
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &SuiteRecentPanel::reload);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &SuiteRecentPanel::reload);

    m_hintLabel->setText(tr("The recently opened documents of all programs will appear here."));
    updateShowAllText();
    rebuildRows();
    reload();
}

void SuiteRecentPanel::updateShowAllText()
{
    // The number covers the whole list, not just the visible rows.
    m_showAllLink->setText(tr("All %1").arg(m_items.size()) + QStringLiteral(" \u25BE"));
}

void SuiteRecentPanel::reload()
{
    const QString folder = m_app->dataDir();
    QList<SuiteRecentItem> items;
    for (const SuiteRecentEntry &entry : loadRecentEntries(folder)) {
        SuiteRecentItem item;
        item.path = entry.path;
        item.ident = entry.ident;
        item.time = entry.time;
        // An entry without an ident keeps an empty program id and name, and so gets neither a
        // badge nor a program in its subtitle. The same holds when no product of the catalog
        // matches.
        if (!item.ident.isEmpty()) {
            for (const SuiteProduct &product : m_app->catalog().products) {
                if (product.ident == item.ident) {
                    item.programId = product.id;
                    item.programName = product.name;
                }
            }
        }
        // Only the presence of the thumbnail is noted here; the image is read when the row's
        // picture is painted.
        item.preview = QFileInfo::exists(thumbnailPath(folder, item.path));
        // A file known to be missing keeps "Not found" until the new check answers.
        for (const SuiteRecentItem &old : std::as_const(m_items)) {
            if (samePath(old.path, item.path)) {
                item.checked = old.checked;
                item.missing = old.missing;
            }
        }
        items.append(item);
    }
    // The old list is replaced only now, because the loop above still takes the earlier check
    // results from it.
    m_items = std::move(items);
    updateShowAllText();
    m_showAllLink->setVisible(m_items.size() > kMaxRows);

    // The watcher drops a file once it is deleted or replaced, as happens when a program saves by
    // renaming, so the watches are set up afresh on each reload. The lists are tested first
    // because Qt warns when asked to remove an empty one.
    const QStringList files = m_watcher->files();
    if (!files.isEmpty())
        m_watcher->removePaths(files);
    const QStringList folders = m_watcher->directories();
    if (!folders.isEmpty())
        m_watcher->removePaths(folders);
    const QString json = recentJsonPath(folder);
    if (QFileInfo::exists(json))
        m_watcher->addPath(json);
    // Watching the folder also catches a list file that does not exist yet and is created later.
    if (QFileInfo(folder).isDir())
        m_watcher->addPath(folder);

    rebuildRows();
    // Comes last, since the check takes its paths from the new m_items.
    checkFiles();
}

// No reload is needed: words such as "Today" or "Not found" are not stored in the items but put in
// while a row is built.
void SuiteRecentPanel::retranslate()
{
    m_hintLabel->setText(tr("The recently opened documents of all programs will appear here."));
    updateShowAllText();
    rebuildRows();
}

void SuiteRecentPanel::rebuildRows()
{
    // Deletion is deferred because the rebuild can start inside a row's own event handler: the
    // menu key opens the row menu, "Remove from list" reloads, and control then returns to that
    // same row.
    for (QWidget *row : std::as_const(m_rowWidgets))
        row->deleteLater();
    m_rowWidgets.clear();
    m_hintLabel->setVisible(m_items.isEmpty());
    for (int i = 0; i < kMaxRows && i < m_items.size(); ++i) {
        const SuiteRecentItem &item = m_items[i];
        auto *row = new Row(
            this, [this, i] { openEntry(i); }, [this, i](const QPoint &at) { showRowMenu(i, at); });
        row->setObjectName(QStringLiteral("SuiteRecentRow"));
        row->setAttribute(Qt::WA_StyledBackground);
        row->setCursor(Qt::PointingHandCursor);
        // Rows are reached with the Tab key only. A mouse click does not give them the focus, so
        // it leaves no focus frame behind.
        row->setFocusPolicy(Qt::TabFocus);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(6, 6, 6, 6);
        rowLayout->setSpacing(10);

        auto *picture = new QLabel(row);
        picture->setFixedSize(42, 42);
        // The size must match the label's fixed 42 px, otherwise the picture is cut off or leaves
        // a gap.
        picture->setPixmap(rowPixmap(item, 42));
        rowLayout->addWidget(picture);

        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        // Both lines follow the panel's width: cut with "…", the whole text in the tool tip.
        auto *name = new SuiteElidedLabel(Qt::ElideMiddle, row);
        name->setFont(suiteFont(font(), 13, false));
        const QString fileName = documentName(item.path);
        name->setFullText(fileName);
        name->setFixedToolTip(QDir::toNativeSeparators(item.path));
        auto *subtitle = new SuiteElidedLabel(Qt::ElideRight, row);
        const QString meta = rowSubtitle(item);
        subtitle->setFullText(meta);
        subtitle->setFont(suiteFont(font(), 12, false));
        subtitle->setProperty("suiteRole", QStringLiteral("faint"));
        texts->addWidget(name);
        texts->addWidget(subtitle);
        rowLayout->addLayout(texts, 1);

        // The texts sit in child labels, so the row, which takes the focus, needs a name of its
        // own for screen readers.
        row->setAccessibleName(fileName + QStringLiteral(", ") + meta);
        // Only the picture and the name are disabled. The row itself stays enabled, so its menu
        // still works and the dead entry can be removed.
        if (item.isMissing()) {
            picture->setEnabled(false);
            name->setEnabled(false);
            row->setCursor(Qt::ArrowCursor);
        }
        m_rowsLayout->addWidget(row);
        m_rowWidgets.append(row);
    }
    // Sent after each rebuild, thus also when the file check has answered, and only once the new
    // rows are complete.
    emit rowsRebuilt();
}

void SuiteRecentPanel::showRowMenu(int index, const QPoint &globalPos)
{
    if (index < 0 || index >= m_items.size())
        return;
    QMenu menu(this);
    QAction *reveal = menu.addAction(tr("Show in folder"));
    reveal->setEnabled(!m_items[index].isMissing());
    QAction *remove = menu.addAction(tr("Remove from list"));
    // exec runs its own event loop, in which a watcher signal can reload the list and shorten it.
    // The index is therefore tested again afterwards, for "Show in folder" inside revealEntry. A
    // dismissed menu returns null and matches neither action.
    QAction *chosen = menu.exec(globalPos);
    if (chosen == reveal)
        revealEntry(index);
    else if (chosen == remove && index < m_items.size())
        removeEntry(index);
}

void SuiteRecentPanel::openEntry(int index)
{
    if (index < 0 || index >= m_items.size() || m_items[index].isMissing())
        return;
    // A copy, so that path and program stay valid even if m_items is replaced during the call.
    const SuiteRecentItem item = m_items[index];
    m_app->dropRouting({item.path}, item.programId, false);
}

void SuiteRecentPanel::removeEntry(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    removeRecentEntry(m_app->dataDir(), m_items[index].path);
    reload();
}

void SuiteRecentPanel::revealEntry(int index)
{
    if (index < 0 || index >= m_items.size())
        return;
    const QString path = m_items[index].path;
    // Recorded before the automation test, so automation can see the request although no folder
    // window opens for it.
    m_revealedPaths << path;
    if (!m_app->automation())
        revealFile(path);
}

void SuiteRecentPanel::showAllMenu()
{
    QMenu menu(this);
    // Lists all entries, including those already visible as rows. Missing files stay in the menu
    // but cannot be chosen.
    for (int j = 0; j < m_items.size(); ++j) {
        const SuiteRecentItem &item = m_items[j];
        QAction *action = menu.addAction(QIcon(rowPixmap(item, 24)),
                                         documentName(item.path) + QStringLiteral("  \u00B7  ") + rowSubtitle(item));
        action->setEnabled(!item.isMissing());
        connect(action, &QAction::triggered, this, [this, j] { openEntry(j); });
    }
    menu.exec(m_showAllLink->mapToGlobal(QPoint(0, m_showAllLink->height())));
}

void SuiteRecentPanel::checkFiles()
{
    // Each check gets a new number, which makes the answers of earlier ones stale. If checks 4 and
    // 5 overlap, only the answer to 5 is applied, whichever arrives first.
    const int generation = ++m_checkGeneration;
    QStringList paths;
    for (const SuiteRecentItem &item : std::as_const(m_items))
        paths << item.path;
    QPointer<SuiteRecentPanel> panel(this);
    // The job owns copies only; its answer comes back through the application object.
    QThreadPool::globalInstance()->start(
        [panel, generation, paths] {
            // Testing a path can block for a long time on a slow or unreachable drive, so it is
            // done on a pool thread. The answers keep the order of the paths, because they are
            // matched by position later.
            QList<bool> exists;
            for (const QString &path : paths)
                exists << QFileInfo::exists(path);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [panel, generation, exists] {
                    // Runs on the application object's thread, where the panel is also destroyed,
                    // so the panel cannot vanish between this test and the call. The worker itself
                    // never uses the panel.
                    if (panel)
                        panel->applyFileCheck(generation, exists);
                },
                Qt::QueuedConnection);
        },
        0);
}

void SuiteRecentPanel::applyFileCheck(int generation, const QList<bool> &exists)
{
    // Only reload replaces m_items, and it starts a new check each time. A matching number thus
    // means that the answers and the items still stand in the same order.
    if (generation != m_checkGeneration)
        return;
    for (int j = 0; j < exists.size() && j < m_items.size(); ++j) {
        m_items[j].checked = true;
        m_items[j].missing = !exists[j];
    }
    rebuildRows();
}

QString SuiteRecentPanel::rowSubtitle(const SuiteRecentItem &item) const
{
    // A missing file shows only this text, without program and time. Otherwise both are joined by
    // a dot, or the one that is known stands alone.
    if (item.isMissing())
        return tr("Not found");
    const QString time = formatRecentTime(item.time, greetingNow());
    if (item.programName.isEmpty())
        return time;
    if (time.isEmpty())
        return item.programName;
    return item.programName + QStringLiteral(" \u00B7 ") + time;
}

QPixmap SuiteRecentPanel::rowPixmap(const SuiteRecentItem &item, int size) const
{
    const qreal ratio = devicePixelRatioF();
    const qreal s = size;
    // Physical pixels, rounded: 42 at a ratio of 1.25 is 52.5 and gives 53. The drawing below
    // stays in logical units from 0 to `size`.
    const int side = int(std::lround(s * ratio));
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(86, 85, 85));
    painter.drawRoundedRect(QRectF(0, 0, s, s), 3, 3, Qt::AbsoluteSize);

    QImage image;
    // A missing file gets the drawn page even if its thumbnail still exists. A thumbnail that
    // cannot be read leaves the image null and ends there too.
    if (item.preview && !item.isMissing()) {
        QImageReader reader(thumbnailPath(m_app->dataDir(), item.path));
        image = reader.read();
    }
    if (!image.isNull()) {
        // Fits the image into 84 % of the tile and centres it. At size 42 the limit is 35.28, so a
        // 300 × 600 image becomes 17.64 × 35.28 and starts at x 12.18, y 3.36.
        const QSizeF fitted = QSizeF(image.size()).scaled(0.84 * s, 0.84 * s, Qt::KeepAspectRatio);
        const QRectF target((s - fitted.width()) / 2, (s - fitted.height()) / 2, fitted.width(), fitted.height());
        // White goes underneath first, so transparent parts of a thumbnail look like paper and not
        // like the grey tile.
        painter.fillRect(target, Qt::white);
        painter.drawImage(target, image);
    } else {
        const QRectF page(0.21 * s, 0.12 * s, 0.58 * s, 0.76 * s);
        painter.fillRect(page.translated(0, 1), QColor(0, 0, 0, 90));
        painter.fillRect(page, Qt::white);
        painter.fillRect(QRectF(page.left(), page.top(), page.width(), 0.42 * page.height()), QColor(242, 177, 52));
        // Three text lines at 55, 67 and 79 % of the page height, clear of the coloured band that
        // ends at 42 %.
        for (int i = 0; i < 3; ++i)
            painter.fillRect(
                QRectF(page.left() + 3, page.top() + page.height() * (0.55 + 0.12 * i), page.width() - 9, 2),
                QColor(207, 202, 194));
    }
    if (!item.programId.isEmpty()) {
        // Multiplying first keeps the integer division exact enough: 42 gives 18 and 24 gives 10,
        // whereas 3 / 7 on its own would be 0.
        const int badge = size * 3 / 7;
        const QIcon icon(QStringLiteral(":/icons/%1-96.png").arg(item.programId));
        const QPixmap mark = icon.pixmap(QSize(badge, badge), ratio, QIcon::Normal);
        // The mark's full pixel rectangle is the source, so it fills the badge in the lower right
        // corner whatever size the icon delivered.
        painter.drawPixmap(QRectF(size - badge, size - badge, badge, badge), mark, QRectF(mark.rect()));
    }
    return pixmap;
}

// Built from m_items with the same limit and the same text functions as the rows, so it reports
// what they show without reading the widgets. "checked" stays false until a file check has
// answered for that path.
QJsonArray SuiteRecentPanel::rowsJson() const
{
    QJsonArray rows;
    for (int i = 0; i < kMaxRows && i < m_items.size(); ++i) {
        const SuiteRecentItem &item = m_items[i];
        rows.append(QJsonObject{{QStringLiteral("name"), documentName(item.path)},
                                {QStringLiteral("path"), item.path},
                                {QStringLiteral("program"), item.programId},
                                {QStringLiteral("meta"), rowSubtitle(item)},
                                {QStringLiteral("checked"), item.checked},
                                {QStringLiteral("missing"), item.missing},
                                {QStringLiteral("preview"), item.preview}});
    }
    return rows;
}

QJsonObject SuiteRecentPanel::automationState() const
{
    // The revealed paths add up over the panel's life, in the order of the requests and with
    // repeats.
    return QJsonObject{{QStringLiteral("rows"), rowsJson()},
                       {QStringLiteral("revealed"), QJsonArray::fromStringList(m_revealedPaths)}};
}
