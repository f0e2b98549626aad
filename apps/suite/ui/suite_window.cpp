/*
 * Builds the suite's main window and keeps it in step with the application object, which holds the
 * catalogue, the installed programs, the update states and the installer. The constructor makes
 * the page once and fills it; a later change of catalogue or language runs rebuildTiles, which
 * turns the program list into tile entries, reuses tiles by product id and then renews filter,
 * greeting, update bar and Tab chain. Clicks and automation commands meet in the same methods,
 * which look the product up by id, ask through confirmAction and hand steps to the installer.
 * Drags run through showDropTargets, and automationState reports what the window shows as JSON.
 */
#include "apps/suite/ui/suite_window.h"

#include "apps/suite/app/start_greeting.h"
#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_catalog.h"
#include "apps/suite/app/suite_download.h"
#include "apps/suite/app/suite_drop.h"
#include "apps/suite/app/suite_installer.h"
#include "apps/suite/ui/caption_row.h"
#include "apps/suite/ui/settings_dialog.h"
#include "apps/suite/ui/suite_layouts.h"
#include "apps/suite/ui/suite_look.h"
#include "apps/suite/ui/suite_recent_panel.h"
#include "apps/suite/ui/suite_tile.h"
#include "apps/suite/ui/suite_widgets.h"
#include "apps/suite/ui/window_placement.h"
#include "platform/teskgui/tesk_gui.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kMinimumTilesHeight = 180;

// The keys serve as chip ids and as values of m_currentFilter. "dok", "bild" and "online" are
// compared with an entry's group, while "all" and "installed" have rules of their own in
// applyFilter. A further key needs a branch there and a text in retranslate; without them its chip
// is blank and hides no program tile.
const char *const kFilterKeys[] = {"all", "installed", "dok", "bild", "online"};
// Keys into the catalogue's help table. Each one gets a button in m_footerLinks, and the loops
// that fetch those buttons use them without a null check, so they must run over this same array.
const char *const kFooterKeys[] = {"whatsNew", "manuals", "clips", "website", "message"};

// Whole units of 1048576 bytes, rounded down but never below 1: 5,000,000 bytes give 4, and
// 300,000 bytes give 1 instead of 0.
QString megabytes(qint64 bytes)
{
    return QString::number(std::max<qint64>(bytes / 1048576, 1));
}

// The cast is unchecked. It holds for m_programsBox and m_onlineBox, whose layouts buildTilesArea
// makes as SuiteGridLayout; a box with another layout must not be passed.
SuiteGridLayout *gridOf(QWidget *box)
{
    return static_cast<SuiteGridLayout *>(box->layout());
}

// Links, web addresses and tips come from the downloaded catalogue: only web addresses open,
// never local files or other programs.
bool webUrl(const QUrl &url)
{
    // Compared in lower case, so the spelling of the scheme does not matter. A text without a
    // scheme, such as a bare host name, has an empty one here and is refused.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

// Keeps the order of the drag and leaves out web links; folders count as local files. An empty
// list, also given for null data, is what makes the drag and drop handlers ignore the event.
QStringList droppedFiles(const QMimeData *mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    return files;
}

// Null for a null application, and also when its window is missing or of another class, so callers
// have to test the result.
SuiteWindow *suiteWindowOf(const SuiteApp *app)
{
    return app ? qobject_cast<SuiteWindow *>(app->window()) : nullptr;
}

// A flat push button that looks like a link. Its font is the parent's with just the size replaced,
// in pixels; the parent owns the button, and the caller places it in a layout and sets its text.
QPushButton *footerLinkButton(QWidget *parent, const QString &objectName, int pixelSize)
{
    auto *button = new QPushButton(parent);
    button->setProperty("hasCustomSize", true);
    button->setObjectName(objectName);
    QFont font = parent->font();
    font.setPixelSize(pixelSize);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    return button;
}

// The numbers stay in whatever coordinates the caller measured in; automationState passes screen,
// window and viewport rectangles through here.
QJsonObject rectToJson(const QRect &rect)
{
    return QJsonObject{{QStringLiteral("x"), rect.x()},
                       {QStringLiteral("y"), rect.y()},
                       {QStringLiteral("width"), rect.width()},
                       {QStringLiteral("height"), rect.height()}};
}

// The order of the three calls matters: rebuildTiles and retranslate use widgets that buildPage
// makes, and retranslate ends in the greeting, which looks through the tiles for an installed
// program.
SuiteWindow::SuiteWindow(SuiteApp *app) : QWidget(nullptr), m_app(app)
{
    setObjectName(QStringLiteral("SuiteWindow"));
    // Closing hides the window; the application keeps it for the next showAndRaise.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Shared by the tiles as a class-wide setting, so it is set before rebuildTiles makes the
    // first of them.
    SuiteTile::setIconCacheDir(app->dataDir() + QStringLiteral("/icons"));
    setWindowTitle(QStringLiteral("Tesk Suite 2027"));
    QIcon icon(QStringLiteral(":/icons/suite-96.png"));
    icon.addFile(QStringLiteral(":/icons/suite-256.png"));
    setWindowIcon(icon);
    buildPage();
    rebuildTiles();
    retranslate();
    // Tiles come first here too: their entries are made for the new language, and the greeting
    // that retranslate renews reads those entries.
    connect(app, &SuiteApp::languageChanged, this, [this] {
        rebuildTiles();
        retranslate();
    });
    // Qt calls directly connected slots in the order of connection. On a catalogue change the
    // recent panel, connected in buildPage, reloads first, then the tiles are rebuilt, then the
    // footer links follow. As rebuildTiles ends by ordering the Tab chain, new recent rows and new
    // tiles are both in it.
    connect(app, &SuiteApp::catalogChanged, this, &SuiteWindow::rebuildTiles);
    // The footer's links follow the catalogue at once, not only at the next start.
    connect(app, &SuiteApp::catalogChanged, this, [this] {
        for (const char *key : kFooterKeys)
            m_footerLinks.value(QLatin1String(key))->setVisible(!footerLinkUrl(key).isEmpty());
    });
}

SuiteWindow::~SuiteWindow() = default;

// The page in named steps, made in this order (the first order of the Tab chain): the caption
// row, the main column (update bar, header, filter row, tiles), the side column, the footer,
// and the drag hint over the page.
void SuiteWindow::buildPage()
{
    auto *windowLayout = new QVBoxLayout(this);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);
    // The caption row lives on a menu bar of this layout where the platform wants one; in the
    // remaining mode it needs no widgets.
    if (captionRowWanted()) {
        m_menuBar = new QMenuBar(this);
        m_menuBar->setNativeMenuBar(false);
        windowLayout->setMenuBar(m_menuBar);
    }
    installCaptionRow(this, m_menuBar);

    // On a small screen (or a large scale) the window may be smaller than the page needs: the
    // page then scrolls as a whole instead of being squeezed and cut off.
    auto *pageScroll = new QScrollArea(this);
    pageScroll->setObjectName(QStringLiteral("SuitePageScroll"));
    pageScroll->setFrameShape(QFrame::NoFrame);
    pageScroll->setWidgetResizable(true);
    // A scroll area takes the keyboard focus by default; without this line the page scroller would
    // be a Tab stop of its own.
    pageScroll->setFocusPolicy(Qt::NoFocus);
    windowLayout->addWidget(pageScroll);
    m_page = new QWidget;
    m_page->setObjectName(QStringLiteral("SuitePage"));
    m_page->setAttribute(Qt::WA_StyledBackground);
    // Set on the page and not on the window: the widgets below the page inherit it, while the menu
    // bar of the caption row, a child of the window, does not.
    m_page->setStyleSheet(suiteStyleSheet());
    pageScroll->setWidget(m_page);
    auto *grid = new QGridLayout(m_page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The main column and the upper row take up spare room; the side column has a fixed width, and
    // the footer, spanning both columns, keeps the height it asks for.
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);
    grid->addWidget(buildMainColumn(), 0, 0);
    grid->addWidget(buildSideColumn(), 0, 1);
    grid->addWidget(buildFooter(), 1, 0, 1, 2);

    // Qt passes a drag over a child that accepts no drops to the nearest ancestor that does. One
    // set of handlers therefore serves the page, and targetAt finds out which tile lies under the
    // pointer.
    setAcceptDrops(true);
    buildDropBar();
}

QWidget *SuiteWindow::buildMainColumn()
{
    auto *column = new QWidget(m_page);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(32, 24, 16, 0);
    columnLayout->setSpacing(16);
    columnLayout->addWidget(buildUpdateBar(column));
    columnLayout->addWidget(buildHeader(column));
    columnLayout->addWidget(buildFilterRow(column));
    // The one row with a stretch factor: the rows above keep their own height and the tiles get
    // the rest.
    columnLayout->addWidget(buildTilesArea(column), 1);
    return column;
}

// The suite's own update offer above the header; hidden until there is one.
QWidget *SuiteWindow::buildUpdateBar(QWidget *column)
{
    const QFont base = font();
    m_updateBar = new QFrame(column);
    m_updateBar->setObjectName(QStringLiteral("SuiteUpdateBar"));
    m_updateBar->hide();
    auto *barLayout = new QHBoxLayout(m_updateBar);
    barLayout->setContentsMargins(12, 6, 10, 6);
    barLayout->setSpacing(12);
    m_updateBarText = new QLabel(m_updateBar);
    m_updateBarText->setFont(suiteFont(base, 13, false));
    // The bar also shows version numbers and error texts of downloads; as plain text, any markup
    // in them appears literally.
    m_updateBarText->setTextFormat(Qt::PlainText);
    barLayout->addWidget(m_updateBarText, 1);
    m_updateBarButton = new QPushButton(m_updateBar);
    m_updateBarButton->setObjectName(QStringLiteral("SuiteOpen"));
    m_updateBarButton->setFont(suiteFont(base, 13, true));
    m_updateBarButton->setProperty("hasCustomSize", true);
    barLayout->addWidget(m_updateBarButton);
    connect(m_updateBarButton, &QPushButton::clicked, this, &SuiteWindow::updateSuite);
    return m_updateBar;
}

// Greeting and tip with the next-tip button on the left; build and update-all on the right.
QWidget *SuiteWindow::buildHeader(QWidget *column)
{
    const QFont base = font();
    m_header = new QWidget(column);
    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(0, 0, 10, 0);
    headerLayout->setSpacing(16);
    auto *left = new QVBoxLayout;
    left->setSpacing(6);
    m_greetingLabel = new SuiteWrapLabel(m_header);
    m_greetingLabel->setObjectName(QStringLiteral("SuiteGreeting"));
    m_greetingLabel->setFont(suiteDisplayFont(38));
    m_greetingLabel->setTextFormat(Qt::PlainText);
    left->addWidget(m_greetingLabel);
    auto *sentenceRow = new QHBoxLayout;
    sentenceRow->setSpacing(10);
    m_sentenceLabel = new SuiteWrapLabel(m_header);
    m_sentenceLabel->setObjectName(QStringLiteral("SuiteSentence"));
    m_sentenceLabel->setFont(suiteFont(base, 17, false));
    m_sentenceLabel->setProperty("suiteRole", QStringLiteral("dim"));
    // Tips take one or two lines: the row keeps the room of two, so that the page below does
    // not move when the next tip is longer.
    m_sentenceLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_sentenceLabel->setReservedLines(2);
    // Added without a stretch factor: the label asks for the width of its text on one line, so the
    // next-tip button stands right behind a short tip and the stretch after the button takes the
    // remaining width.
    sentenceRow->addWidget(m_sentenceLabel);
    m_nextTipButton = new QPushButton(m_header);
    m_nextTipButton->setObjectName(QStringLiteral("SuiteNext"));
    m_nextTipButton->setProperty("hasCustomSize", true);
    m_nextTipButton->setIcon(suiteGlyphIcon(SuiteGlyph::Chevron, 18, QColor(172, 172, 172), QColor(243, 243, 243)));
    m_nextTipButton->setIconSize(QSize(18, 18));
    m_nextTipButton->setCursor(Qt::PointingHandCursor);
    sentenceRow->addWidget(m_nextTipButton, 0, Qt::AlignTop);
    sentenceRow->addStretch(1);
    left->addLayout(sentenceRow);
    headerLayout->addLayout(left, 1);
    auto *right = new QVBoxLayout;
    right->setSpacing(6);
    m_buildLabel = new QLabel(m_header);
    m_buildLabel->setObjectName(QStringLiteral("SuiteBuild"));
    m_buildLabel->setFont(suiteFont(base, 12, false));
    m_buildLabel->hide();
    right->addWidget(m_buildLabel, 0, Qt::AlignRight);
    m_updateAllButton = new QPushButton(m_header);
    m_updateAllButton->setObjectName(QStringLiteral("SuiteOpen"));
    m_updateAllButton->setFont(suiteFont(base, 13, true));
    m_updateAllButton->setProperty("hasCustomSize", true);
    m_updateAllButton->hide();
    right->addWidget(m_updateAllButton, 0, Qt::AlignRight);
    right->addStretch(1);
    headerLayout->addLayout(right, 0);
    connect(m_nextTipButton, &QPushButton::clicked, this, &SuiteWindow::nextTip);
    // The address is read from m_tipLink at the time of the click, so this one connection serves
    // whichever tip is shown.
    connect(m_sentenceLabel, &QLabel::linkActivated, this, [this] {
        if (!m_tipLink.isEmpty())
            openUrl(m_tipLink);
    });
    connect(m_updateAllButton, &QPushButton::clicked, this, &SuiteWindow::updateAll);
    return m_header;
}

// The programs' heading and the exclusive filter chips, "all" checked.
QWidget *SuiteWindow::buildFilterRow(QWidget *column)
{
    const QFont base = font();
    m_filterRow = new QWidget(column);
    auto *filterLayout = new SuiteFlowLayout(m_filterRow, 12, 8);
    filterLayout->setContentsMargins(0, 0, 10, 0);
    filterLayout->setLastItemRight(true, true);
    m_programsHeading = new SuiteSectionLabel(m_filterRow);
    filterLayout->addWidget(m_programsHeading);
    auto *chipBox = new QWidget(m_filterRow);
    auto *chipLayout = new SuiteFlowLayout(chipBox, 12, 8);
    m_filterGroup = new QButtonGroup(this);
    // applyFilter depends on the exclusive group: it checks the current chip and leaves it to the
    // group to uncheck the previous one.
    m_filterGroup->setExclusive(true);
    for (const char *key : kFilterKeys) {
        auto *chip = new QPushButton(chipBox);
        chip->setObjectName(QStringLiteral("SuiteChip"));
        chip->setProperty("hasCustomSize", true);
        chip->setCheckable(true);
        chip->setFont(suiteFont(base, 13, false));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setProperty("suiteFilter", QLatin1String(key));
        chipLayout->addWidget(chip);
        m_filterGroup->addButton(chip);
        m_chips.insert(QLatin1String(key), chip);
        // clicked is not emitted by setChecked, so the setChecked call in applyFilter does not
        // come back here.
        connect(chip, &QPushButton::clicked, this, [this, filter = QString::fromLatin1(key)] {
            if (!m_chips.contains(filter))
                return;
            m_currentFilter = filter;
            applyFilter();
        });
    }
    m_chips.value(QStringLiteral("all"))->setChecked(true);
    filterLayout->addWidget(chipBox);
    return m_filterRow;
}

// The scrolled tiles: program tiles, then the online section, in two grids sharing columns.
QWidget *SuiteWindow::buildTilesArea(QWidget *column)
{
    m_tilesArea = new SuiteScrollArea(column);
    // A few tiles stay in view; below that the page scrolls.
    m_tilesArea->setMinimumHeight(kMinimumTilesHeight);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("SuiteScrollContent"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(2, 10, 10, 18);
    contentLayout->setSpacing(18);
    m_programsBox = new QWidget(content);
    auto *programsGrid = new SuiteGridLayout(m_programsBox, 14);
    contentLayout->addWidget(m_programsBox);
    m_onlineSection = new QWidget(content);
    auto *onlineLayout = new QVBoxLayout(m_onlineSection);
    onlineLayout->setContentsMargins(0, 0, 0, 0);
    onlineLayout->setSpacing(10);
    m_onlineHeading = new SuiteSectionLabel(m_onlineSection);
    onlineLayout->addWidget(m_onlineHeading);
    m_onlineBox = new QWidget(m_onlineSection);
    auto *onlineGrid = new SuiteGridLayout(m_onlineBox, 14);
    onlineLayout->addWidget(m_onlineBox);
    contentLayout->addWidget(m_onlineSection);
    // Keeps the grids at the top when the tiles need less height than the view has.
    contentLayout->addStretch(1);
    // Gives both grids the same columns, so that the online tiles stand in line with the program
    // tiles above them.
    programsGrid->shareColumns(onlineGrid);
    // Called after the content has its layout, as QScrollArea expects. The scroll area takes
    // ownership of the content widget, which was made without a parent.
    m_tilesArea->setWidget(content);
    return m_tilesArea;
}

// The recent documents under their heading with the show-all link, and the drop zone.
QWidget *SuiteWindow::buildSideColumn()
{
    m_side = new QFrame(m_page);
    m_side->setObjectName(QStringLiteral("SuiteSide"));
    m_side->setFixedWidth(280);
    auto *sideLayout = new QVBoxLayout(m_side);
    sideLayout->setContentsMargins(22, 24, 22, 16);
    sideLayout->setSpacing(10);
    auto *recentContent = new QWidget;
    recentContent->setObjectName(QStringLiteral("SuiteRecentContent"));
    auto *recentLayout = new QVBoxLayout(recentContent);
    recentLayout->setContentsMargins(0, 0, 0, 0);
    recentLayout->setSpacing(2);
    m_recentPanel = new SuiteRecentPanel(m_app, recentContent);
    recentLayout->addWidget(m_recentPanel, 1);
    auto *headingRow = new QHBoxLayout;
    headingRow->setSpacing(8);
    m_recentHeading = new SuiteSectionLabel(m_side);
    headingRow->addWidget(m_recentHeading, 1);
    // The panel makes this link, but it belongs in the heading row outside the scrolled content.
    // From here on m_side owns it, and the window still reaches it through showAllLink().
    m_recentPanel->showAllLink()->setParent(m_side);
    headingRow->addWidget(m_recentPanel->showAllLink(), 0, Qt::AlignRight | Qt::AlignVCenter);
    sideLayout->addLayout(headingRow);
    m_recentArea = new QScrollArea(m_side);
    m_recentArea->setObjectName(QStringLiteral("SuiteRecent"));
    m_recentArea->setFrameShape(QFrame::NoFrame);
    m_recentArea->setWidgetResizable(true);
    m_recentArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_recentArea->viewport()->setAutoFillBackground(false);
    // The pointer is not kept because the frame becomes a child of the area it watches and is
    // deleted with it.
    new SuiteFocusFrame(m_recentArea);
    m_recentArea->setWidget(recentContent);
    m_recentHint = m_recentPanel->hintLabel();
    connect(m_app, &SuiteApp::catalogChanged, m_recentPanel, &SuiteRecentPanel::reload);
    connect(m_recentPanel, &SuiteRecentPanel::rowsRebuilt, this, &SuiteWindow::orderTabChain);
    sideLayout->addWidget(m_recentArea, 1);
    m_dropZone = new SuiteDropZone(m_side);
    sideLayout->addWidget(m_dropZone);
    return m_side;
}

// Help links, the language choice and the settings link under a rule.
QWidget *SuiteWindow::buildFooter()
{
    const QFont base = font();
    m_footer = new QFrame(m_page);
    m_footer->setObjectName(QStringLiteral("SuiteFooter"));
    auto *footerLayout = new QVBoxLayout(m_footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(0);
    auto *rule = new QFrame(m_footer);
    rule->setObjectName(QStringLiteral("SuiteRule"));
    rule->setFixedHeight(1);
    footerLayout->addWidget(rule);
    auto *links = new SuiteFlowLayout(nullptr, 18, 6);
    links->setContentsMargins(32, 12, 26, 14);
    links->setLastItemRight(true, false);
    footerLayout->addLayout(links);
    m_footerHeading = new SuiteSectionLabel(m_footer);
    links->addWidget(m_footerHeading);
    for (const char *key : kFooterKeys) {
        QPushButton *link = footerLinkButton(m_footer, QStringLiteral("SuiteFooterLink"), 13);
        links->addWidget(link);
        m_footerLinks.insert(QLatin1String(key), link);
        // Capturing the bare pointer is fine, as it points to a string literal of kFooterKeys. The
        // address is worked out at the click, so a new catalogue or language needs no new
        // connection.
        connect(link, &QPushButton::clicked, this, [this, key] { openUrl(footerLinkUrl(key)); });
    }
    // Label, language box and settings link form one item of the flow layout, so they stay
    // together when the footer wraps to another line.
    auto *languageRow = new QWidget(m_footer);
    auto *languageLayout = new QHBoxLayout(languageRow);
    languageLayout->setContentsMargins(0, 0, 0, 0);
    languageLayout->setSpacing(18);
    m_languageLabel = new QLabel(languageRow);
    m_languageLabel->setFont(suiteFont(base, 13, false));
    m_languageLabel->setProperty("suiteRole", QStringLiteral("dim"));
    m_languageBox = new QComboBox(languageRow);
    m_languageBox->setFont(suiteFont(base, 13, false));
    new SuiteFocusFrame(m_languageBox);
    m_languageLabel->setBuddy(m_languageBox);
    languageLayout->addWidget(m_languageLabel);
    languageLayout->addWidget(m_languageBox);
    m_settingsLink = footerLinkButton(languageRow, QStringLiteral("SuiteFooterLink"), 13);
    m_settingsLink->setIcon(suiteGlyphIcon(SuiteGlyph::Gear, 14, QColor(210, 210, 210), QColor(243, 243, 243)));
    m_settingsLink->setIconSize(QSize(14, 14));
    languageLayout->addWidget(m_settingsLink);
    links->addWidget(languageRow);
    // The code is stored as the item's data and the name is its visible text. Choosing a language
    // and finding the present one in retranslate both go by the code.
    for (const auto &[code, name] : SuiteApp::languages())
        m_languageBox->addItem(name, code);
    // activated is sent for a choice of the user and not for setCurrentIndex; retranslate can
    // therefore set the index without calling setLanguage again.
    connect(m_languageBox, &QComboBox::activated, this,
            [this](int index) { m_app->setLanguage(m_languageBox->itemData(index).toString()); });
    connect(m_settingsLink, &QPushButton::clicked, this, &SuiteWindow::openSettings);
    return m_footer;
}

// The drag hint over the page, shown while files are dragged over the window.
void SuiteWindow::buildDropBar()
{
    const QFont base = font();
    m_dropBar = new QLabel(m_page);
    m_dropBar->setObjectName(QStringLiteral("SuiteDropBar"));
    m_dropBar->setFont(suiteFont(base, 14, false));
    m_dropBar->setTextFormat(Qt::PlainText);
    // The hint lies over the tiles. childAt passes over widgets with this attribute, so targetAt
    // still finds the tile beneath it.
    m_dropBar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropBar->hide();
}

// --- Tiles, filters, drop marks -------------------------------------------------------------

SuiteOffer SuiteWindow::updateOfferFor(const SuiteProduct &product, SuiteUpdates::State *state) const
{
    // Offers and states are kept under the installer id.
    const SuiteUpdates *updates = m_app->updates();
    // The state is an optional second result: a null pointer means the caller wants the offer
    // alone. Without an update object the program counts as idle and the offer is empty.
    if (state)
        *state = updates ? updates->state(product.installer) : SuiteUpdates::Idle;
    return updates ? updates->offer(product.installer) : SuiteOffer();
}

// Can be run at any time to bring the window up to date. Tiles whose product is still listed are
// kept and given a new entry, so their connections stay and a tile that remains in its box keeps
// the keyboard focus.
void SuiteWindow::rebuildTiles()
{
    SuiteProgramListRequest request;
    // The request holds addresses of the application's own data, not copies, so it is made for
    // this one call and must not be kept.
    request.catalog = &m_app->catalog();
    request.installed = &m_app->installedPrograms();
    request.language = m_app->language();
    request.offerCallback = [this](const SuiteProduct &product, SuiteUpdates::State *state) {
        return updateOfferFor(product, state);
    };
    const SuiteInstaller *installer = m_app->installer();
    QList<SuiteProgramEntry> programs;
    QList<SuiteProgramEntry> online;
    for (SuiteProgramEntry entry : programStatusList(request)) {
        if (installer) {
            entry.progressText = installer->statusText().value(entry.id);
            // -1 stands for "no percentage", which differs from a job that has reached 0 percent.
            entry.progressPercent = installer->percent().value(entry.id, -1);
            // Cancelling is offered on a tile with a status text, and just while the running job
            // can still be stopped.
            entry.progressCancel = !entry.progressText.isEmpty() && installer->busy() && installer->cancellable();
            // A failure is shown after the job has ended and on the product it belongs to; a new
            // job takes the message away again while it runs.
            if (!installer->busy() && entry.id == installer->failedProduct()) {
                entry.errorText = installer->message();
                entry.logPath = installer->logPath();
            }
        }
        (entry.group == QLatin1String("online") ? online : programs).append(entry);
    }

    // Present tiles by product id. placeTiles takes out each one it uses again, so what remains
    // afterwards belongs to products that are no longer listed.
    QHash<QString, SuiteTile *> spare;
    for (const QPointer<SuiteTile> &tile : std::as_const(m_tiles)) {
        if (tile)
            spare.insert(tile->entry().id, tile);
    }
    m_tiles.clear();
    placeTiles(m_programsBox, programs, spare);
    placeTiles(m_onlineBox, online, spare);
    // Deleted at once: nothing may reach a tile whose product has left the catalogue.
    qDeleteAll(spare);

    // These four steps read m_tiles and so follow the placing. The Tab chain comes last, when the
    // new tiles have joined its end and can be moved to their place.
    applyFilter();
    refreshGreeting();
    refreshUpdateBar();
    orderTabChain();
}

// Empties the layout and fills it again in the order of the entries. `spare` is shared by the
// calls for both boxes, so a product that changes its section takes its tile along.
void SuiteWindow::placeTiles(QWidget *box, const QList<SuiteProgramEntry> &entries, QHash<QString, SuiteTile *> &spare)
{
    QLayout *layout = box->layout();
    // takeAt hands the layout item to the caller, who must delete it. That frees the item alone;
    // the tile is a child of the box and lives on.
    while (QLayoutItem *item = layout->takeAt(0))
        delete item;
    for (const SuiteProgramEntry &entry : entries) {
        SuiteTile *tile = spare.take(entry.id);
        if (tile) {
            // setParent hides a widget and takes its focus away, so it is called just for a tile
            // that really changes its box; the show() below makes it visible again.
            if (tile->parentWidget() != box)
                tile->setParent(box);
        } else {
            tile = new SuiteTile(box);
            // Connected once, when the tile is made. Connecting a reused tile again would run each
            // of its commands twice. The signals carry the product id and not a pointer, as the
            // catalogue may have been replaced since.
            connect(tile, &SuiteTile::primaryClicked, this, [this](const QString &id) { runPrimary(id); });
            connect(tile, &SuiteTile::updateClicked, this, [this](const QString &id) { updateProgram(id); });
            connect(tile, &SuiteTile::newsClicked, this,
                    [this](const QString &id) { openProductLink(id, QStringLiteral("news")); });
            connect(tile, &SuiteTile::infoClicked, this,
                    [this](const QString &id) { openProductLink(id, QStringLiteral("info")); });
            connect(tile, &SuiteTile::menuTriggered, this,
                    [this](const QString &id, int action) { startProgram(id, action); });
            connect(tile, &SuiteTile::logClicked, this, [this] { showInstallLog(); });
            connect(tile, &SuiteTile::cancelClicked, this, [this] { m_app->installer()->cancel(); });
        }
        tile->setEntry(entry);
        layout->addWidget(tile);
        // A child added to a parent that is already visible stays hidden until shown. applyFilter
        // runs after the placing and hides the tiles the filter leaves out.
        tile->show();
        m_tiles.append(tile);
    }
}

// Qt appends a widget to the end of the window's Tab chain when it is made: tiles of a new
// catalogue and the recent rows, made again after every existence check, would come after the
// footer. The chain is set again in reading order: header, filter chips, tiles, the side column
// (show-all link, recent rows, drop zone), footer, then whatever else takes Tab.
void SuiteWindow::orderTabChain()
{
    QList<QWidget *> ring; // the Tab stops in their present order
    // Qt's focus chain is a ring that leads back to the window, which ends the loop. Hidden
    // widgets are part of it and so keep a sensible place for when they appear.
    for (QWidget *widget = nextInFocusChain(); widget != this; widget = widget->nextInFocusChain()) {
        if (widget->focusPolicy() & Qt::TabFocus)
            ring.append(widget);
    }
    QList<QWidget *> order;
    QSet<QWidget *> placed;
    // Takes a widget at its first mention and ignores it later, so the calls below can go from the
    // particular to the general: a whole area after its tiles adds just what was left out. Null
    // and widgets without Tab focus are skipped.
    const auto place = [&](QWidget *widget) {
        if (widget && (widget->focusPolicy() & Qt::TabFocus) && !placed.contains(widget)) {
            placed.insert(widget);
            order.append(widget);
        }
    };
    // Goes through the ring and not the children, so widgets inside a container keep their present
    // relative order.
    const auto placeWithin = [&](QWidget *container) {
        for (QWidget *widget : std::as_const(ring)) {
            if (container->isAncestorOf(widget))
                place(widget);
        }
    };
    placeWithin(m_updateBar);
    placeWithin(m_header);
    placeWithin(m_filterRow);
    // isAncestorOf does not count the widget itself, so the scroll area is placed by name before
    // its contents.
    place(m_tilesArea);
    for (const QPointer<SuiteTile> &tile : std::as_const(m_tiles)) {
        if (tile)
            placeWithin(tile);
    }
    placeWithin(m_tilesArea);
    place(m_recentPanel->showAllLink());
    place(m_recentArea);
    // In the order of the panel's list, because rows made again stand at the end of the ring.
    for (QWidget *row : m_recentPanel->rows())
        place(row);
    placeWithin(m_side);
    placeWithin(m_footer);
    // Whatever was not named above follows at the end instead of being left at a chance position.
    for (QWidget *widget : std::as_const(ring))
        place(widget);
    // Links neighbours from front to back: for A, B, C it sets A before B, then B before C. Going
    // backwards could pull apart pairs already set. With fewer than two stops nothing happens.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// Shows and hides tiles by m_currentFilter, then the two sections. With "dok", for example, the
// online section disappears and the program grid keeps the tiles of group "dok"; with "all", no
// tile is hidden. Tiles stay in their layouts throughout, so changing the filter makes and deletes
// nothing.
void SuiteWindow::applyFilter()
{
    for (const QPointer<SuiteTile> &tile : std::as_const(m_tiles)) {
        if (!tile)
            continue;
        bool visible = true;
        if (m_currentFilter == QLatin1String("installed"))
            visible = tile->entry().state == SuiteProgramState::Installed;
        else if (m_currentFilter == QLatin1String("dok") || m_currentFilter == QLatin1String("bild")
                 || m_currentFilter == QLatin1String("online"))
            visible = tile->entry().group == m_currentFilter;
        tile->setVisible(visible);
    }
    m_programsBox->setVisible(m_currentFilter != QLatin1String("online"));
    m_onlineSection->setVisible(m_currentFilter == QLatin1String("all") || m_currentFilter == QLatin1String("online"));
    // Drops what the two grids have cached about their sizes, as tiles have just been shown or
    // hidden.
    m_programsBox->layout()->invalidate();
    m_onlineBox->layout()->invalidate();
    // Needed when the filter was set by setFilter and not by a click on the chip.
    if (QAbstractButton *chip = m_chips.value(m_currentFilter))
        chip->setChecked(true);
}

// An unknown key returns false and leaves the present filter as it is.
bool SuiteWindow::setFilter(const QString &filter)
{
    if (!m_chips.contains(filter))
        return false;
    m_currentFilter = filter;
    applyFilter();
    return true;
}

// The scroll bar limits the value to its range, so any number is accepted and the result is true
// in each case.
bool SuiteWindow::setScroll(int value)
{
    m_tilesArea->verticalScrollBar()->setValue(value);
    return true;
}

// Holds the whole visible state of a drag. Called on entering and on every move, it marks the
// tiles and shows the hint; called with no files, it ends the drag and takes back all of it. `ask`
// is whether Alt is held.
void SuiteWindow::showDropTargets(const QStringList &files, const QString &hoveredProduct, bool ask)
{
    if (files.isEmpty()) {
        // An empty list is also how dragMoveEvent knows that no accepted drag is under way.
        m_draggedFiles.clear();
        m_dropLine.clear();
        m_dropBar->hide();
        m_dropZone->setDragging(false);
        m_tilesArea->stopAutoScroll();
        for (const QPointer<SuiteTile> &tile : std::as_const(m_tiles)) {
            if (tile)
                tile->setDropMark(QString(), false, QString());
        }
        return;
    }

    // During a move `files` is m_draggedFiles itself. The assignment is harmless then, but
    // clearing the member at this point would empty the argument as well.
    m_draggedFiles = files;
    const SuiteDropContext context = m_app->dropContext(ask);
    // The distinct types of the dragged files, with an empty string standing for a folder. Two
    // files of one type give one entry; a file of a known type together with a folder gives two.
    QStringList types;
    for (const QString &path : files) {
        const QString type = QFileInfo(path).isDir() ? QString() : SuiteDrop::typeOf(path);
        if (!types.contains(type))
            types.append(type);
    }
    // Set when the files have one common type that is not empty. A mixed drag has no default
    // program, so its tiles get at most the "can" mark, and that without text.
    const QString single = types.size() == 1 ? types.first() : QString();
    const QString defaultProgram = single.isEmpty() ? QString() : SuiteDrop::defaultProgram(context, single);
    // Programs that open at least one of the types, not necessarily all of them. An id may occur
    // twice, which does no harm because the list is just searched.
    QStringList candidates;
    for (const QString &type : std::as_const(types))
        candidates += SuiteDrop::programsFor(context, type);

    for (const QPointer<SuiteTile> &tile : std::as_const(m_tiles)) {
        if (!tile)
            continue;
        const QString id = tile->entry().id;
        const bool over = id == hoveredProduct;
        // The default program is tested first because it is normally among the candidates too and
        // would otherwise get the weaker mark. A dimmed tile is never marked as hovered.
        if (!single.isEmpty() && id == defaultProgram)
            tile->setDropMark(QStringLiteral("default"), over, tr("Default"));
        else if (candidates.contains(id))
            tile->setDropMark(QStringLiteral("can"), over, single.isEmpty() ? QString() : tr("Can .%1").arg(single));
        else
            tile->setDropMark(QStringLiteral("dim"), false, QString());
    }

    m_dropLine = SuiteDrop::dragHint(context, types, hoveredProduct);
    m_dropBar->setText(m_dropLine);
    // The hint is a child of the page, so the tile area is converted to page coordinates before
    // the hint is placed in it.
    const QRect area(m_tilesArea->mapTo(m_page, QPoint(0, 0)), m_tilesArea->size());
    const QSize hint = m_dropBar->sizeHint();
    // At least 320 px wide, but 12 px away from each side of the tile area. A text of 200 px in an
    // area of 900 px gives 320; a text of 1000 px in an area of 500 px gives 476.
    const int width = std::min(std::max(hint.width(), 320), area.width() - 24);
    m_dropBar->setGeometry(area.left() + (area.width() - width) / 2, area.bottom() - hint.height() - 10, width,
                           hint.height());
    m_dropBar->show();
    m_dropBar->raise();
    m_dropZone->setDragging(true);
}

void SuiteWindow::reloadRecent()
{
    m_recentPanel->reload();
}

QList<SuiteTile *> SuiteWindow::tiles() const
{
    QList<SuiteTile *> alive;
    for (const QPointer<SuiteTile> &tile : m_tiles) {
        if (tile)
            alive.append(tile);
    }
    return alive;
}

// Null when no living tile has the id. Tiles hidden by the filter are found as well.
SuiteTile *SuiteWindow::tile(const QString &productId) const
{
    SuiteTile *found = nullptr;
    for (const QPointer<SuiteTile> &tile : m_tiles) {
        if (tile && tile->entry().id == productId)
            found = tile;
    }
    return found;
}

// --- Commands, drops, focus ---------------------------------------------------------------

bool SuiteWindow::activate(QString productId, const QString &command)
{
    // The first three commands concern the suite as a whole and ignore the product id; those below
    // need a product of the present catalogue. True means that the command was known and passed
    // on, not that it succeeded: an install can still end at a busy installer or at the question.
    if (command == QLatin1String("update")) {
        updateSuite();
        return true;
    }
    if (command == QLatin1String("updateAll")) {
        updateAll();
        return true;
    }
    if (command == QLatin1String("cancel")) {
        SuiteInstaller *installer = m_app->installer();
        if (!installer->busy() || !installer->cancellable())
            return false;
        installer->cancel();
        return true;
    }
    if (!m_app->catalog().product(productId))
        return false;
    if (command == QLatin1String("updateProgram")) {
        updateProgram(productId);
        return true;
    }
    if (command == QLatin1String("primary"))
        runPrimary(productId);
    else if (command == QLatin1String("news") || command == QLatin1String("info"))
        openProductLink(productId, command);
    else if (command == QLatin1String("newDocument"))
        startProgram(productId, 0);
    else if (command == QLatin1String("manual"))
        openProductLink(productId, QStringLiteral("manual"));
    else if (command == QLatin1String("install"))
        installProgram(productId);
    else if (command == QLatin1String("uninstall"))
        uninstallProgram(productId);
    else
        return false;
    return true;
}

// Does the work of a drop without a drag: the tile is scrolled into view and the files are routed
// at once. The answers are set before the routing starts, so they are there when it asks for them.
void SuiteWindow::dropFiles(const QStringList &files, const QString &productId, bool alt, const QJsonObject &answers)
{
    for (const QPointer<SuiteTile> &tile : std::as_const(m_tiles)) {
        if (tile && tile->entry().id == productId)
            m_tilesArea->ensureWidgetVisible(tile, 0, 16);
    }
    m_app->setDropAnswers(answers);
    m_app->dropRouting(files, productId, alt);
}

// False when the tile does not exist, is hidden by the filter or has no button to focus.
bool SuiteWindow::focusTile(const QString &productId)
{
    SuiteTile *chosen = nullptr;
    for (const QPointer<SuiteTile> &tile : std::as_const(m_tiles)) {
        if (tile && tile->entry().id == productId && tile->isVisible()) {
            chosen = tile;
            break;
        }
    }
    if (!chosen)
        return false;
    QWidget *button = chosen->firstFocusButton();
    if (!button)
        return false;
    // The window is activated first because keyboard focus takes effect in the active window. The
    // Tab reason makes the focus count as reached by keyboard.
    activateWindow();
    button->setFocus(Qt::TabFocusReason);
    m_tilesArea->ensureWidgetVisible(chosen, 0, 18);
    return true;
}

// Climbs from the innermost widget at the position to the tile around it. An online tile gives an
// empty id, the same as a place without a tile, so files dropped there have no target program.
QString SuiteWindow::targetAt(const QPoint &position) const
{
    for (QWidget *widget = childAt(position); widget; widget = widget->parentWidget()) {
        if (auto *tile = qobject_cast<SuiteTile *>(widget))
            return tile->entry().group == QLatin1String("online") ? QString() : tile->entry().id;
    }
    return QString();
}

void SuiteWindow::dragEnterEvent(QDragEnterEvent *event)
{
    const QStringList files = droppedFiles(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    showDropTargets(files, targetAt(event->position().toPoint()), event->modifiers() & Qt::AltModifier);
}

void SuiteWindow::dragMoveEvent(QDragMoveEvent *event)
{
    // The drag was refused on entering or has ended, so there is nothing to mark.
    if (m_draggedFiles.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const QPoint position = event->position().toPoint();
    // dragAutoScroll expects coordinates of the viewport, while the event brings those of the
    // window.
    m_tilesArea->dragAutoScroll(m_tilesArea->viewport()->mapFrom(this, position));
    // Worked out again on each move: the tile under the pointer changes with scrolling too, and
    // Alt may be pressed or released on the way.
    showDropTargets(m_draggedFiles, targetAt(position), event->modifiers() & Qt::AltModifier);
}

void SuiteWindow::dragLeaveEvent(QDragLeaveEvent *event)
{
    showDropTargets({}, QString(), false);
    event->accept();
}

// Reads files, target and Alt key from the event first, then clears the marks, so that they
// disappear even when the drop turns out to hold no files.
void SuiteWindow::dropEvent(QDropEvent *event)
{
    const QStringList files = droppedFiles(event->mimeData());
    const QString target = targetAt(event->position().toPoint());
    const bool ask = event->modifiers() & Qt::AltModifier;
    showDropTargets({}, QString(), false);
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The routing waits until this handler has returned, because a question opened inside it would
    // hold up the program the files came from. The lambda keeps copies, as event and mime data are
    // gone by then, and having the window as context drops the call if the window is destroyed
    // first.
    QTimer::singleShot(0, this, [this, files, target, ask] { m_app->dropRouting(files, target, ask); });
}

void SuiteWindow::changeEvent(QEvent *event)
{
    // The event arrives on gaining and on losing activation; the second test keeps the gain, when
    // documents may have been opened elsewhere in the meantime.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_recentPanel->reload();
    QWidget::changeEvent(event);
}

bool SuiteWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    // A message the caption row has answered must not be handled by Qt again; the row has then
    // filled in `result`.
    if (captionRowNativeEvent(this, eventType, message, result))
        return true;
    return QWidget::nativeEvent(eventType, message, result);
}

// While a job runs the user is asked first, and "Cancel" keeps the window open with nothing
// stored. Otherwise the job is stopped if it still can be, and the placement is written before the
// window closes.
void SuiteWindow::closeEvent(QCloseEvent *event)
{
    // Closing ends the suite: a running job would be left without anyone to show its end.
    SuiteInstaller *installer = m_app->installer();
    if (installer->busy()) {
        if (!confirmAction(tr("Close Tesk Suite?"),
                           tr("An installation is still running. If you close the Suite now, a download is "
                              "cancelled and the end of the installation is not shown."),
                           tr("Close"), true)) {
            event->ignore();
            return;
        }
        // Asked again because the question ran an event loop in which the job may have ended or
        // passed the point where it can be cancelled.
        if (installer->busy() && installer->cancellable())
            installer->cancel();
    }
    storeWindowPlacement(this, *m_app->settings());
    m_app->settings()->sync();
    QWidget::closeEvent(event);
}

// Calls the free function of the same name; without the leading :: the name would be looked up as
// this member.
void SuiteWindow::showRestored()
{
    ::showRestored(this, *m_app->settings(), m_tilesArea, m_frameFitted);
}

// --- Confirmations ----------------------------------------------------------------------------

bool SuiteWindow::confirmAction(const QString &title, const QString &text, const QString &confirmLabel,
                                bool destructive)
{
    // Recorded before the automation check, so the snapshot lists the question even though no box
    // opens. Under automation the answer is yes.
    m_messages.append(title + QStringLiteral(" | ") + text);
    if (m_app->automation())
        return true;
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText); // product names and installer texts come from outside
    QPushButton *confirm = box.addButton(confirmLabel, QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    // For a destructive action the Enter key cancels; for others it confirms.
    box.setDefaultButton(destructive ? cancel : confirm);
    prepareSuiteDialog(&box);
    placeDialog(&box, this);
    TeskLib::DialogUtilities::prepareDialog(box);
    box.exec();
    // Escape and the close button of the box count as "Cancel", its reject button, and so give
    // false.
    return box.clickedButton() == confirm;
}

void SuiteWindow::showMessage(const QString &text)
{
    m_messages.append(text);
    if (m_app->automation())
        return;
    QMessageBox box(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    prepareSuiteDialog(&box);
    TeskLib::DialogUtilities::prepareDialog(box);
    box.exec();
}

// Asks and starts the installation. It returns the product as found in the catalogue afterwards,
// whether or not anything was started, and null when the product is unknown or a job is running.
// The pointer belongs to the catalogue and is good until that changes.
const SuiteProduct *SuiteWindow::installProgram(QString productId)
{
    const SuiteProduct *product = m_app->catalog().product(productId);
    SuiteInstaller *installer = m_app->installer();
    if (!product || installer->busy())
        return nullptr;
    // The question runs an event loop in which the catalogue may change: keep copies.
    const QString name = product->name;
    QString error;
    const QList<SuiteInstallStep> steps = installer->installSteps({productId}, &error);
    // No steps can mean two things: with an error text the installation is impossible, without one
    // there is nothing left to install.
    if (steps.isEmpty()) {
        showMessage(error.isEmpty() ? tr("%1 is installed already.").arg(name) : error);
        return m_app->catalog().product(productId);
    }
    if (confirmAction(
            tr("Install %1").arg(name),
            tr("The Suite downloads %1 (%2 MB) and installs it.").arg(name, megabytes(steps.first().offer.size)),
            tr("Install")))
        installer->start(steps);
    return m_app->catalog().product(productId);
}

// Returns the available build on each path, also when the user declines or the installer is busy;
// 0 or less means that there is no update. The number is therefore read before the checks.
int SuiteWindow::updateProgram(QString productId)
{
    SuiteInstaller *installer = m_app->installer();
    const int build = installer->availableBuild(productId);
    const SuiteProduct *product = m_app->catalog().product(productId);
    if (!product || installer->busy() || build <= 0)
        return build;
    const QString name = product->name;
    QString error;
    const QList<SuiteInstallStep> steps = installer->installSteps({productId}, &error);
    if (steps.isEmpty()) {
        if (!error.isEmpty())
            showMessage(error);
        return build;
    }
    // The arg() call with three texts fills the places in one pass, so a percent sign and digit
    // inside a product name are not taken for a further place.
    if (confirmAction(tr("Update %1").arg(name),
                      tr("The Suite downloads build %1 of %2 (%3 MB) and installs it.")
                          .arg(QString::number(build), name, megabytes(steps.first().offer.size)),
                      tr("Update")))
        installer->start(steps);
    return build;
}

// Puts all pending updates into one question and one job. Without steps it stays silent unless the
// installer reports an error.
void SuiteWindow::updateAll()
{
    SuiteInstaller *installer = m_app->installer();
    if (installer->busy())
        return;
    QString error;
    const QList<SuiteInstallStep> steps = installer->updateAllSteps(&error);
    if (steps.isEmpty()) {
        if (!error.isEmpty())
            showMessage(error);
        return;
    }
    QStringList lines;
    qint64 total = 0;
    for (const SuiteInstallStep &step : steps) {
        // A step's product may be missing from the catalogue; its installer id then stands in for
        // the name.
        const SuiteProduct *product = m_app->catalog().product(step.product);
        lines << QStringLiteral("%1 (build %2)").arg(product ? product->name : step.installer).arg(step.offer.build);
        // Bytes are summed and rounded once at the end: two downloads of 1,572,864 bytes each show
        // as 3 MB, while rounding each first would give 2.
        total += step.offer.size;
    }
    if (confirmAction(
            tr("Update all"),
            tr("The Suite downloads and installs: %1 (%2 MB).").arg(lines.join(QStringLiteral(", ")), megabytes(total)),
            tr("Update all")))
        installer->start(steps);
}

void SuiteWindow::uninstallProgram(QString productId)
{
    const SuiteProduct *product = m_app->catalog().product(productId);
    SuiteInstaller *installer = m_app->installer();
    if (!product || installer->busy())
        return;
    // A copy, because the question below runs an event loop in which the catalogue, and with it
    // the product, may be replaced.
    const QString name = product->name;
    const QList<SuiteInstallStep> steps = installer->uninstallSteps(productId);
    if (steps.isEmpty())
        return;
    if (confirmAction(tr("Uninstall %1?").arg(name),
                      tr("%1 is removed from this computer. Your documents stay where they are.").arg(name),
                      tr("Uninstall"), true))
        installer->start(steps);
}

// --- Program start, links, update bar, greeting line --------------------------------------

void SuiteWindow::runPrimary(QString productId)
{
    const SuiteProduct *product = m_app->catalog().product(productId);
    if (!product)
        return;
    SuiteTile *tile = this->tile(productId);
    if (!tile)
        return;
    // Taken from the tile's entry, so the click does what the state on display promised.
    const int state = tile->entry().state;
    if (product->group != QLatin1String("online")) {
        // An installed program is started. One that is not installed goes to installProgram,
        // except when its entry is locked with `retry` set: then the click starts a new update
        // check. In other states nothing happens.
        if (state == SuiteProgramState::Installed) {
            const QString name = product->name;
            if (m_app->startProgram(*product, {}, {}))
                m_launched.append(productId);
            else
                showMessage(tr("%1 could not be started.").arg(name));
        } else if (state == SuiteProgramState::NotInstalled && tile->entry().installLocked && tile->entry().retry) {
            m_app->checkUpdates();
        } else if (state == SuiteProgramState::NotInstalled) {
            installProgram(productId);
        }
        return;
    }
    if (state == SuiteProgramState::Online)
        openUrl(product->web);
}

void SuiteWindow::startProgram(QString productId, int action)
{
    const SuiteProduct *product = m_app->catalog().product(productId);
    if (!product)
        return;
    // The numbers are those of the tile menu; activate uses 0 for "newDocument". Numbers without a
    // case are ignored.
    switch (action) {
    case 0:
        if (!m_app->startProgram(*product, {}, {QStringLiteral("startmode=new")}))
            showMessage(tr("%1 could not be started.").arg(product->name));
        break;
    case 1: openProductLink(productId, QStringLiteral("manual")); break;
    case 3: uninstallProgram(productId); break;
    default: break;
    }
}

void SuiteWindow::openProductLink(QString productId, const QString &linkKey)
{
    const SuiteProduct *product = m_app->catalog().product(productId);
    if (!product)
        return;
    // openUrl does nothing for an empty text, so a product without this link needs no check here.
    openUrl(localizedText(product->links.value(linkKey), m_app->language(), QString()));
}

// Common way out for the links of tiles, tips and footer. An address that is not a web address is
// dropped without a message and without a record; the others are recorded, and under automation
// that is all that happens.
void SuiteWindow::openUrl(const QString &text)
{
    if (text.isEmpty())
        return;
    const QUrl url(text, QUrl::TolerantMode);
    if (!webUrl(url))
        return;
    m_openedUrls.append(text);
    // Without a browser the click would do nothing visible.
    if (!m_app->automation() && !QDesktopServices::openUrl(url))
        showMessage(tr("No program could open %1.").arg(text));
}

QString SuiteWindow::footerLinkUrl(const char *key) const
{
    // A catalogue that says nothing about help (no help table at all) keeps the suite's own
    // links, so the footer does not lose them when a start finds such a catalogue.
    static const auto builtInHelp = builtInCatalog().help;
    const auto &help = m_app->catalog().help.isEmpty() ? builtInHelp : m_app->catalog().help;
    // The built-in links replace an empty table as a whole, not single keys. A table that lacks
    // just this key gives an empty address, and the footer hides that button.
    const auto it = help.constFind(QLatin1String(key));
    return it == help.constEnd() ? QString() : localizedText(*it, m_app->language(), QString());
}

void SuiteWindow::showInstallLog()
{
    const QString path = m_app->installer()->logPath();
    if (path.isEmpty())
        return;
    m_openedUrls.append(QStringLiteral("log:") + path);
    // Opened directly, since openUrl would refuse a local file. The path comes from the installer
    // and not from the catalogue.
    if (!m_app->automation())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Counts the catalogue's installed products and those with an update, and sets the build label,
// the update-all button and the suite's own update bar from that.
void SuiteWindow::refreshUpdateBar()
{
    const SuiteInstaller *installer = m_app->installer();
    int installed = 0;
    int updates = 0;
    bool checkFailed = false;
    for (const SuiteProduct &product : m_app->catalog().products) {
        if (product.installer.isEmpty() || !m_app->installedPrograms().contains(product.installer))
            continue;
        ++installed;
        if (installer->availableBuild(product.id) > 0)
            ++updates;
        if (m_app->updates()->state(product.installer) == SuiteUpdates::Failed)
            checkFailed = true;
    }
    // Hidden when nothing is installed, and during a check that has found no update so far, so
    // that it does not claim everything is up to date before the answer is in.
    m_buildLabel->setVisible(installed > 0 && (updates > 0 || !m_app->updates()->isChecking()));
    // Known updates win over a failed check: with three programs, one update and one failure, the
    // label says "1 update available".
    if (updates == 1) {
        m_buildLabel->setText(tr("1 update available"));
    } else if (updates > 1) {
        m_buildLabel->setText(tr("%1 updates available").arg(updates));
    } else if (checkFailed) {
        // Without an answer nothing is known to be up to date.
        const QDateTime last = m_app->lastUpdateAnswer();
        m_buildLabel->setText(
            last.isValid() ? tr("Update check failed (last successful: %1)").arg(formatRecentTime(last, greetingNow()))
                           : tr("Update check failed"));
    } else {
        m_buildLabel->setText(tr("All programs up to date"));
    }
    m_updateAllButton->setVisible(updates > 0);
    m_updateAllButton->setEnabled(!installer->busy());
    m_updateAllButton->setText(tr("Update all"));

    const SuiteOffer offer = m_app->suiteUpdate();
    // The same condition as in updateSuite, so the bar is not offered where its button would do
    // nothing.
    const bool bar = offer.build >= 1 && !offer.installerUrl.isEmpty();
    m_updateBar->setVisible(bar);
    if (bar)
        m_updateBarText->setText(tr("A new version of the Suite is available (%1).").arg(offer.fullVersion()));
}

void SuiteWindow::updateSuite()
{
    const SuiteOffer offer = m_app->suiteUpdate();
    if (offer.build <= 0 || offer.installerUrl.isEmpty())
        return;
    SuiteInstaller *installer = m_app->installer();
    // One download at a time, and none while the installer has a job of its own.
    if (m_suiteDownload || installer->busy())
        return;
    // Automation records the address and stops before any file is loaded.
    if (m_app->automation()) {
        m_openedUrls.append(QStringLiteral("update:") + offer.installerUrl);
        return;
    }
    const QString target = installer->cacheDir() + QLatin1Char('/') + SuiteInstaller::cacheFileName(offer);
    QDir().mkpath(installer->cacheDir());
    m_suiteDownload = new SuiteDownload(offer, target, this);
    // Stays disabled until suiteDownloadFinished, which is reached on success and on failure.
    m_updateBarButton->setEnabled(false);
    connect(m_suiteDownload, &SuiteDownload::progress, this, &SuiteWindow::suiteDownloadProgress);
    // The signal does not carry the file name, so the lambda keeps a copy of the target path.
    connect(m_suiteDownload, &SuiteDownload::finished, this,
            [this, target](bool ok, const QString &error) { suiteDownloadFinished(ok, error, target); });
    m_suiteDownload->start();
}

// Both numbers are rounded down, the total to no less than 1: 2,621,440 of 10,485,760 bytes read
// "2 of 10 MB". An unknown total of 0 or -1 is shown as 1.
void SuiteWindow::suiteDownloadProgress(qint64 received, qint64 total)
{
    m_updateBarText->setText(
        tr("Loading \u2026 %1 of %2 MB").arg(received / 1048576).arg(std::max<qint64>(total / 1048576, 1)));
}

void SuiteWindow::suiteDownloadFinished(bool ok, const QString &error, const QString &file)
{
    // This runs inside the download's own signal, so the object may be deleted only after control
    // has returned to the event loop.
    if (m_suiteDownload)
        m_suiteDownload->deleteLater();
    m_updateBarButton->setEnabled(true);
    if (!ok) {
        m_updateBarText->setText(error);
        return;
    }
    QString failure;
    if (m_app->installer()->runSelfUpdate(file, &failure)) {
        // close() goes through closeEvent, which stores the window placement before the
        // application quits and the new version takes over.
        close();
        QCoreApplication::quit();
        return;
    }
    // The text stays in the bar, whose button is enabled again for another try.
    m_updateBarText->setText(failure);
}

// Chooses and shows the line under the greeting. With no program installed this is a fixed hint
// without a next button; otherwise the present tip stays if it may, and a new one is drawn if not.
void SuiteWindow::refreshGreeting()
{
    bool anyInstalled = false;
    for (const QPointer<SuiteTile> &tile : std::as_const(m_tiles)) {
        if (tile && tile->entry().state == SuiteProgramState::Installed)
            anyInstalled = true;
    }
    const Te_StartGreeting greeting = m_app->startGreeting(!anyInstalled);
    m_greetingLabel->setText(greeting.greetingText());
    // Cleared first, so that a tip without a link does not keep the address of the one before.
    m_tipLink.clear();
    if (!anyInstalled) {
        m_sentenceLabel->setTextFormat(Qt::PlainText);
        m_sentenceLabel->setText(noProgramHint());
        m_sentenceLabel->unsetCursor();
        m_nextTipButton->hide();
        return;
    }
    const QList<SuiteGreetingTip> tips = suiteGreetingTips(greeting);
    int shown = -1;
    for (int i = 0; i < tips.size(); ++i) {
        if (tips[i].key == m_tipKey)
            shown = i;
    }
    // The present tip stays if it is still offered and the user chose it, or no event tip leads
    // the list, or it leads the list itself. With the tips "event:x", "a", "b" and "a" showing
    // unchosen, the event takes over; had the user come to "a" by the next button, "a" would stay.
    const bool keep = shown != -1
                      && (m_tipChosen || !tips.first().key.startsWith(QLatin1String("event:")) || shown == 0);
    if (!keep) {
        // A fixed 0 makes the choice repeatable under automation.
        const quint32 random = m_app->automation() ? 0 : QRandomGenerator::global()->generate();
        shown = firstTipIndex(tips, m_app->lastTip(), random);
        if (shown != -1) {
            m_tipKey = tips[shown].key;
            m_app->setLastTip(m_tipKey);
        }
    }
    // With no tips to choose from, `shown` is still -1, and an empty tip clears the line.
    const SuiteGreetingTip tip = shown >= 0 ? tips[shown] : SuiteGreetingTip();
    if (tip.link.isEmpty()) {
        m_sentenceLabel->setTextFormat(Qt::PlainText);
        m_sentenceLabel->setText(tip.text);
        m_sentenceLabel->unsetCursor();
    } else {
        m_tipLink = tip.link;
        // Rich text is used for linked tips alone. The tip is escaped so that markup in it appears
        // literally, and the href is a mere placeholder, as the click handler takes the address
        // from m_tipLink.
        m_sentenceLabel->setTextFormat(Qt::RichText);
        m_sentenceLabel->setText(
            QStringLiteral("<a href=\"event\" style=\"color: #d2d2d2; text-decoration: none;\">%1</a>")
                .arg(tip.text.toHtmlEscaped()));
        m_sentenceLabel->setCursor(Qt::PointingHandCursor);
    }
    // With a single tip the button would lead back to the same one.
    m_nextTipButton->setVisible(tips.size() >= 2);
}

void SuiteWindow::nextTip()
{
    // false, as the button is visible just when a program is installed, and refreshGreeting passes
    // the same value then; both so work on the same kind of list.
    const QList<SuiteGreetingTip> tips = suiteGreetingTips(m_app->startGreeting(false));
    if (tips.isEmpty())
        return;
    int position = -1;
    for (int i = 0; i < tips.size(); ++i) {
        if (tips[i].key == m_tipKey)
            position = i;
    }
    // Wraps at the end: with three tips, position 2 leads to 0. A key that has meanwhile left the
    // list starts again at 0. The position is found by key because the list may have changed since
    // the last click.
    const int next = position < 0 ? 0 : (position + 1) % tips.size();
    m_tipKey = tips[next].key;
    // Set before refreshGreeting, which would otherwise put a leading event tip back in place of
    // the one just chosen.
    m_tipChosen = true;
    m_app->setLastTip(m_tipKey);
    refreshGreeting();
}

// Does what a click on the linked sentence does, and nothing while the tip shown has no link.
void SuiteWindow::openTipLink()
{
    if (!m_tipLink.isEmpty())
        openUrl(m_tipLink);
}

void SuiteWindow::openSettings()
{
    // Modal and placed over the window; whatever it changed shows in the greeting line
    // afterwards.
    SuiteSettingsDialog dialog(m_app, this);
    placeDialog(&dialog, this);
    TeskLib::DialogUtilities::prepareDialog(dialog).exec();
    refreshGreeting();
}

// --- Texts ----------------------------------------------------------------------------------

void SuiteWindow::retranslate()
{
    // buildPage leaves the widgets without texts, so this runs once at the start as well as after
    // each change of language.
    m_programsHeading->setSectionText(tr("Your programs"));
    const QHash<QString, QString> chipTexts{{QStringLiteral("all"), tr("All")},
                                            {QStringLiteral("installed"), tr("Installed")},
                                            {QStringLiteral("dok"), tr("Documents")},
                                            {QStringLiteral("bild"), tr("Picture and video")},
                                            {QStringLiteral("online"), tr("Online")}};
    for (auto it = m_chips.begin(); it != m_chips.end(); ++it)
        it.value()->setText(chipTexts.value(it.key()));
    // Reserves the width of the demi-bold text, so that a chip does not grow and push its
    // neighbours when drawn in that weight. If the text takes 40 px now and 43 px in demi-bold, a
    // chip with a hint of 64 px gets a minimum of 67. A narrower bold text counts as 0.
    for (QAbstractButton *chip : std::as_const(m_chips)) {
        QFont bold = chip->font();
        bold.setWeight(QFont::DemiBold);
        const int extra = QFontMetrics(bold).horizontalAdvance(chip->text())
                          - chip->fontMetrics().horizontalAdvance(chip->text());
        chip->setMinimumWidth(chip->sizeHint().width() + std::max(extra, 0));
    }
    m_onlineHeading->setSectionText(tr("Online"));
    m_recentHeading->setSectionText(tr("Recently opened"));
    m_recentPanel->retranslate();
    m_dropZone->setTexts(tr("Drop files here"), tr("The Suite opens them in the right program."));
    m_footerHeading->setSectionText(tr("Help and contact"));
    const QHash<QString, QString> linkTexts{{QStringLiteral("whatsNew"), tr("New in this version")},
                                            {QStringLiteral("manuals"), tr("Manuals")},
                                            {QStringLiteral("clips"), tr("Learning clips")},
                                            {QStringLiteral("website"), tr("Website")},
                                            {QStringLiteral("message"), tr("Message to TESK")}};
    for (const char *key : kFooterKeys) {
        QPushButton *link = m_footerLinks.value(QLatin1String(key));
        link->setText(linkTexts.value(QLatin1String(key)));
        // Decided again here, since the address depends on the language too.
        link->setVisible(!footerLinkUrl(key).isEmpty());
    }
    m_languageLabel->setText(tr("Language (all programs)"));
    m_updateBarButton->setText(tr("Update"));
    m_settingsLink->setText(tr("Settings"));
    m_nextTipButton->setToolTip(tr("Next tip"));
    // The button has an icon and no text, so a screen reader needs a name for it.
    m_nextTipButton->setAccessibleName(m_nextTipButton->toolTip());
    // Goes by the stored code. A language that is not in the list gives index -1, which leaves the
    // box without a choice.
    m_languageBox->setCurrentIndex(
        m_languageBox->findData(m_app->language(), Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
    // Greeting and tip come from the application as finished texts, so they have to be fetched
    // again in the new language.
    refreshGreeting();
}

// --- Automation snapshot ------------------------------------------------------------------

QJsonObject SuiteWindow::automationState() const
{
    // A snapshot that reads and changes nothing. It takes most values from the widgets, so it
    // tells what is on display. Mind the three coordinate systems: the window's rectangles are in
    // screen coordinates, those under "fixed" in window coordinates, and the tiles' in coordinates
    // of the scrolled viewport.
    QJsonObject window = rectToJson(geometry());
    window.insert(QStringLiteral("frame"), rectToJson(frameGeometry()));
    window.insert(QStringLiteral("minimumWidth"), minimumWidth());
    window.insert(QStringLiteral("minimumHeight"), minimumHeight());
    window.insert(QStringLiteral("visible"), isVisible());
    window.insert(QStringLiteral("minimized"), isMinimized());
    window.insert(QStringLiteral("maximized"), isMaximized());
    window.insert(QStringLiteral("title"), windowTitle());

    const auto fixedRect = [this](const QWidget *widget) {
        return rectToJson(QRect(widget->mapTo(this, QPoint(0, 0)), widget->size()));
    };
    const QJsonObject fixed{
        {QStringLiteral("header"), fixedRect(m_header)}, {QStringLiteral("filter"), fixedRect(m_filterRow)},
        {QStringLiteral("footer"), fixedRect(m_footer)}, {QStringLiteral("tiles"), fixedRect(m_tilesArea)},
        {QStringLiteral("side"), fixedRect(m_side)},     {QStringLiteral("dropZone"), fixedRect(m_dropZone)}};

    const QWidget *viewport = m_tilesArea->viewport();
    const SuiteGridLayout *programsGrid = gridOf(m_programsBox);
    const QJsonObject scroll{
        {QStringLiteral("value"), m_tilesArea->verticalScrollBar()->value()},
        {QStringLiteral("maximum"), m_tilesArea->verticalScrollBar()->maximum()},
        {QStringLiteral("pageStep"), m_tilesArea->verticalScrollBar()->pageStep()},
        {QStringLiteral("horizontalMaximum"), m_tilesArea->horizontalScrollBar()->maximum()},
        {QStringLiteral("contentWidth"), m_tilesArea->widget() ? m_tilesArea->widget()->width() : 0},
        {QStringLiteral("viewportWidth"), viewport->width()},
        {QStringLiteral("viewportHeight"), viewport->height()},
        {QStringLiteral("columns"), programsGrid->columnCount(m_programsBox->width())},
        {QStringLiteral("minimumColumnWidth"), programsGrid->columnWidth()}};

    // Starts at 0,0 because tile positions are mapped to the viewport too; scrolling is already
    // contained in them.
    const QRect view(QPoint(0, 0), viewport->size());
    const QWidget *focus = QApplication::focusWidget();
    QJsonArray tiles;
    QJsonArray visibleTiles;
    QJsonArray namesCut;
    for (const QPointer<SuiteTile> &pointer : m_tiles) {
        const SuiteTile *tile = pointer.data();
        if (!tile)
            continue;
        const SuiteProgramEntry &entry = tile->entry();
        // isVisibleTo tells whether the filter lets the tile show, even while the window itself is
        // hidden.
        const bool shown = tile->isVisibleTo(this);
        const QRect geometry(tile->mapTo(viewport, QPoint(0, 0)), tile->size());
        // Partly visible is enough: in a viewport 600 px high a tile at y 590 counts, one at y 600
        // does not.
        const bool inView = shown && geometry.intersects(view);
        const bool nameCut = shown && tile->isNameCut();
        tiles.append(QJsonObject{
            {QStringLiteral("id"), entry.id},
            {QStringLiteral("name"), tile->nameLabel()->fullText()},
            {QStringLiteral("state"), programStateWord(entry.state)},
            {QStringLiteral("rank"), entry.rank},
            {QStringLiteral("installLocked"), entry.installLocked},
            {QStringLiteral("installHint"), entry.installLocked ? entry.installHint : QString()},
            {QStringLiteral("retry"), entry.installLocked && entry.retry},
            {QStringLiteral("installSize"), double(entry.installSize)},
            {QStringLiteral("installedBuild"), entry.installedBuild},
            {QStringLiteral("updateBuild"), entry.updateBuild},
            {QStringLiteral("progress"), entry.progressText},
            {QStringLiteral("progressCancel"), entry.progressCancel},
            {QStringLiteral("error"), entry.errorText},
            {QStringLiteral("section"),
             entry.group == QLatin1String("online") ? QStringLiteral("online") : QStringLiteral("programs")},
            {QStringLiteral("buttons"), QJsonArray::fromStringList(tile->buttonTexts())},
            {QStringLiteral("nameCut"), nameCut},
            {QStringLiteral("drop"), tile->dropMark()},
            {QStringLiteral("shown"), shown},
            {QStringLiteral("geometry"), rectToJson(geometry)},
            {QStringLiteral("inView"), inView},
            {QStringLiteral("focus"), focus && (focus == tile || tile->isAncestorOf(focus))},
        });
        if (nameCut)
            namesCut.append(entry.id);
        if (inView)
            visibleTiles.append(entry.id);
    }

    QString sentence = m_sentenceLabel->text();
    // A linked tip is stored as HTML; turned back into plain text, it reads the same as one
    // without a link.
    if (m_sentenceLabel->textFormat() == Qt::RichText) {
        QTextDocument document;
        document.setHtml(sentence);
        sentence = document.toPlainText();
    }

    QJsonObject programs;
    const SuiteInstalledPrograms &installed = m_app->installedPrograms();
    for (auto it = installed.begin(); it != installed.end(); ++it) {
        programs.insert(it.key(), QJsonObject{{QStringLiteral("build"), it->build},
                                              {QStringLiteral("version"), it->version},
                                              {QStringLiteral("path"), QDir::toNativeSeparators(it->path)}});
    }

    // Several texts are reported as empty while their widget is not visible. Those tested with
    // isVisible() are empty for a hidden or minimized-away parent too, while isVisibleTo(this)
    // ignores whether the window itself is shown.
    return QJsonObject{
        {QStringLiteral("window"), window},
        {QStringLiteral("screen"), rectToJson(::availableRect(this))},
        {QStringLiteral("fixed"), fixed},
        {QStringLiteral("scroll"), scroll},
        {QStringLiteral("tiles"), tiles},
        {QStringLiteral("visibleTiles"), visibleTiles},
        {QStringLiteral("namesCut"), namesCut},
        {QStringLiteral("filter"), m_currentFilter},
        {QStringLiteral("greeting"), m_greetingLabel->text()},
        {QStringLiteral("sentence"), sentence},
        {QStringLiteral("tipKey"), m_nextTipButton->isVisible() ? m_tipKey : QString()},
        {QStringLiteral("tipLink"), m_tipLink},
        {QStringLiteral("language"), m_app->language()},
        {QStringLiteral("languageChoice"), m_languageBox->currentData().toString()},
        {QStringLiteral("recentHint"), m_recentHint->isVisible() ? m_recentHint->text() : QString()},
        {QStringLiteral("recent"), m_recentPanel->rowsJson()},
        {QStringLiteral("recentAll"),
         m_recentPanel->showAllLink()->isVisible() ? m_recentPanel->showAllLink()->text() : QString()},
        {QStringLiteral("recentRevealed"), QJsonArray::fromStringList(m_recentPanel->revealedPaths())},
        {QStringLiteral("minimized"), isMinimized()},
        {QStringLiteral("windowVisible"), isVisible()},
        {QStringLiteral("running"), QJsonArray::fromStringList(m_app->runningPrograms())},
        {QStringLiteral("channel"), QJsonArray::fromStringList(m_app->channelLog())},
        {QStringLiteral("buildBadge"), m_buildLabel->isVisible() ? m_buildLabel->text() : QString()},
        {QStringLiteral("catalog"), m_app->catalog().builtIn ? QStringLiteral("builtIn") : QStringLiteral("server")},
        {QStringLiteral("openedUrls"), QJsonArray::fromStringList(m_openedUrls)},
        {QStringLiteral("dropLine"), m_dropBar->isVisible() ? m_dropLine : QString()},
        {QStringLiteral("drop"), m_app->dropRecord()},
        {QStringLiteral("launched"), QJsonArray::fromStringList(m_launched)},
        {QStringLiteral("messages"), QJsonArray::fromStringList(m_messages)},
        {QStringLiteral("catalogSource"), m_app->catalogSource()},
        {QStringLiteral("installerBusy"), m_app->installer()->busy()},
        {QStringLiteral("updateAll"), m_updateAllButton->isVisibleTo(this)},
        {QStringLiteral("updateBar"), m_updateBar->isVisibleTo(this) ? m_updateBarText->text() : QString()},
        {QStringLiteral("programs"), programs},
        {QStringLiteral("updatesBusy"), m_app->updates()->isChecking()},
    };
}
