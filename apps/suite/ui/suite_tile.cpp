/*
 * Builds one product card and keeps it in step with a single entry. setEntry stores the entry,
 * fills in name, status and description, and hands over to applyState, which shows or hides the
 * buttons, the progress area and the error row and ends in retranslate for the texts. A non-empty
 * progress text is what switches the card from its buttons to the progress display. Parts that no
 * layout positions, and the update text that depends on the width, are redone from event and
 * eventFilter. The icon takes its own path: a cached or built-in picture at once, then perhaps a
 * downloaded one later.
 */
#include "apps/suite/ui/suite_tile.h"

#include "apps/suite/ui/image_cache.h"
#include "apps/suite/ui/suite_layouts.h"
#include "apps/suite/ui/suite_look.h"
#include "apps/suite/ui/suite_widgets.h"
#include "platform/teskcore/tesk_core.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kIconTransferTimeoutMs = 15000;

// One folder shared by all tiles. The function-local static is constructed on first use, so it
// does not depend on the initialisation order of other globals.
QString &iconFolder()
{
    static QString folder;
    return folder;
}

const QColor kGlyphNormal(210, 210, 210);
const QColor kGlyphActive(243, 243, 243);

// A null objectName leaves the button unnamed; the primary button is made that way because
// applyState names it by the product's state.
QPushButton *makeButton(QWidget *parent, const char *objectName, int pixelSize, bool bold)
{
    auto *button = new QPushButton(parent);
    if (objectName)
        button->setObjectName(QLatin1String(objectName));
    button->setFont(suiteFont(parent->font(), pixelSize, bold));
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("hasCustomSize", true);
    return button;
}

// Plain text keeps markup characters in entry texts visible as typed instead of letting QLabel
// detect rich text.
QLabel *makeLabel(QWidget *parent, int pixelSize, bool bold)
{
    auto *label = new QLabel(parent);
    label->setFont(suiteFont(parent->font(), pixelSize, bold));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A style sheet matches object names and dynamic properties when a widget is polished. After
// changing either one, the widget has to go through this or it keeps its former look.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// Read from a property of the application object at each call; without an application object the
// answer is false.
bool automationMode()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->property("tesk.automation").toBool();
}

// Icons are fetched from the web only: another scheme in a downloaded catalogue would make
// the suite read local files or devices.
bool fetchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

SuiteTile::Dot::Dot(QWidget *parent) : QWidget(parent)
{
    setFixedSize(8, 8);
}

void SuiteTile::Dot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the ring inside the widget: the path runs from 0.5 to 7.5, and
    // the pen of width 1 reaches from 0 to 8. Filled dots use the same path without a pen and so
    // are 7 pixels wide.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    switch (state) {
    case SuiteDotState::Green:
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(143, 209, 158));
        break;
    case SuiteDotState::Cyan:
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(76, 195, 240));
        break;
    default:
        painter.setPen(QPen(QColor(172, 172, 172), 1.0, Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        break;
    }
    painter.drawEllipse(area);
}

SuiteTile::SuiteTile(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("SuiteTile"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_StyledBackground);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(52, 52);
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_name = new SuiteElidedLabel(Qt::ElideRight, this);
    m_name->setFont(suiteFont(font(), 17, true));
    titles->addWidget(m_name);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    m_dot = new Dot(this);
    statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_status = makeLabel(this, 13, false);
    m_status->setProperty("suiteRole", QStringLiteral("dim"));
    m_status->setWordWrap(true);
    statusRow->addWidget(m_status, 1);
    titles->addLayout(statusRow);
    header->addLayout(titles, 1);
    layout->addLayout(header);

    m_description = makeLabel(this, 13, false);
    m_description->setObjectName(QStringLiteral("SuiteTileText"));
    m_description->setProperty("suiteRole", QStringLiteral("dim"));
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_description->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    layout->addWidget(m_description, 1);

    // Holds the flow of buttons, the menu button and the progress area side by side. applyState
    // shows either the buttons or the progress area, and the minimum height applies to both.
    m_buttonRow = new QWidget(this);
    m_buttonRow->setMinimumHeight(30);
    auto *row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_flow = new QWidget(m_buttonRow);
    auto *flow = new SuiteFlowLayout(m_flow, 12, 6);
    m_primary = makeButton(m_flow, nullptr, 13, true);
    m_update = makeButton(m_flow, "SuiteInstall", 13, true);
    m_news = makeButton(m_flow, "SuiteLink", 12, false);
    m_info = makeButton(m_flow, "SuiteLink", 12, false);
    flow->addWidget(m_primary);
    flow->addWidget(m_update);
    flow->addWidget(m_news);
    flow->addWidget(m_info);
    row->addWidget(m_flow, 1);

    m_menuButton = new QToolButton(m_buttonRow);
    m_menuButton->setObjectName(QStringLiteral("SuiteMenu"));
    m_menuButton->setIcon(suiteGlyphIcon(SuiteGlyph::Dots, 18, kGlyphNormal, kGlyphActive));
    m_menuButton->setIconSize(QSize(18, 18));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setFocusPolicy(Qt::StrongFocus);
    m_menu = new QMenu(m_menuButton);
    m_menuButton->setMenu(m_menu);
    row->addWidget(m_menuButton, 0, Qt::AlignTop);

    m_progressArea = new QWidget(m_buttonRow);
    auto *progress = new QVBoxLayout(m_progressArea);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(3);
    // Leaves space below the rule, which placeRule draws along the top edge of this row while a
    // job runs.
    progress->addSpacing(7);
    m_progressLabel = makeLabel(m_progressArea, 12, false);
    m_progressLabel->setProperty("suiteRole", QStringLiteral("dim"));
    progress->addWidget(m_progressLabel);
    auto *barRow = new QHBoxLayout;
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(10);
    m_progress = new SuiteProgressBar(m_progressArea);
    m_progress->setFixedHeight(6);
    barRow->addWidget(m_progress, 1, Qt::AlignVCenter);
    m_cancel = new QToolButton(m_progressArea);
    m_cancel->setObjectName(QStringLiteral("SuiteCancel"));
    m_cancel->setAutoRaise(true);
    m_cancel->setIcon(suiteGlyphIcon(SuiteGlyph::CancelDisc, 16, kGlyphNormal, kGlyphActive));
    m_cancel->setIconSize(QSize(16, 16));
    m_cancel->setFixedSize(18, 18);
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setFocusPolicy(Qt::StrongFocus);
    barRow->addWidget(m_cancel, 0, Qt::AlignVCenter);
    progress->addLayout(barRow);
    row->addWidget(m_progressArea, 1);
    m_progressArea->hide();
    layout->addWidget(m_buttonRow);

    m_errorRow = new QWidget(this);
    auto *errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(10);
    m_error = new QLabel(m_errorRow);
    m_error->setFont(suiteFont(font(), 12, false));
    m_error->setStyleSheet(QStringLiteral("color: #f2b134;"));
    m_error->setWordWrap(true);
    // Installer messages come from outside: shown as written, never as markup.
    m_error->setTextFormat(Qt::PlainText);
    errorLayout->addWidget(m_error, 1);
    m_log = makeButton(m_errorRow, "SuiteLink", 12, false);
    errorLayout->addWidget(m_log, 0, Qt::AlignTop);
    layout->addWidget(m_errorRow);
    m_errorRow->hide();

    // Belongs to no layout, so its geometry comes from placeRule alone.
    m_rule = new QFrame(this);
    m_rule->setObjectName(QStringLiteral("SuiteRule"));
    m_rule->hide();

    // Layouts can move or resize these children without the tile itself being resized. The filter
    // catches that and places the rule and the drop tag again, or fits the update text again.
    m_buttonRow->installEventFilter(this);
    m_flow->installEventFilter(this);
    m_name->installEventFilter(this);

    // The handlers read m_entry.id at the time of the click, so a tile that was given another
    // entry reports the new product without being connected again.
    connect(m_primary, &QPushButton::clicked, this, [this] { emit primaryClicked(m_entry.id); });
    connect(m_update, &QPushButton::clicked, this, [this] { emit updateClicked(m_entry.id); });
    connect(m_news, &QPushButton::clicked, this, [this] { emit newsClicked(m_entry.id); });
    connect(m_info, &QPushButton::clicked, this, [this] { emit infoClicked(m_entry.id); });
    connect(m_log, &QPushButton::clicked, this, [this] { emit logClicked(m_entry.id); });
    connect(m_cancel, &QToolButton::clicked, this, [this] { emit cancelClicked(m_entry.id); });
}

// Applies to every tile, but a tile reads the folder only when it loads or stores an icon. Set it
// before the first setEntry; icons already shown are not loaded again.
void SuiteTile::setIconCacheDir(const QString &folder)
{
    iconFolder() = folder;
}

void SuiteTile::setEntry(const SuiteProgramEntry &entry)
{
    // Has to be compared before m_entry is overwritten. Entries that differ only in status or
    // progress keep the picture and start no new download.
    const bool reloadIcon = entry.id != m_entry.id || entry.iconUrl != m_entry.iconUrl;
    m_entry = entry;
    if (reloadIcon)
        loadIcon();
    m_name->setFullText(m_entry.name);

    const QMargins margins = layout()->contentsMargins();
    // Width at which the name fits uncut: the tile's margins, the name, and 72 pixels for the icon
    // (52), the header spacing (12) and 8 to spare. With margins of 14, a name 100 pixels wide
    // gives 14 + 14 + 100 + 72 = 200. updateGeometry is called only on a change, so that frequent
    // progress updates do not make the parent lay out again.
    const int columnWidth = margins.left() + margins.right() + m_name->fontMetrics().horizontalAdvance(m_entry.name)
                            + 72;
    if (property("suiteColumnWidth").toInt() != columnWidth) {
        setProperty("suiteColumnWidth", columnWidth);
        updateGeometry();
    }

    // A disabled Install button shows no tool tip: the tile says why it cannot install.
    const bool locked = m_entry.state == SuiteProgramState::NotInstalled && m_entry.installLocked;
    m_status->setText(locked && m_entry.statusLine.isEmpty() ? m_entry.installHint : m_entry.statusLine);
    m_dot->state = m_entry.dot;
    m_dot->update();
    m_description->setText(m_entry.description);
    setProperty("suiteId", m_entry.id);
    applyState();
}

// Derives the visibility, style and focus of the parts from m_entry alone, so it can run again
// after any change of the entry. The error row stays hidden while a job runs, even if an error
// text is still set.
void SuiteTile::applyState()
{
    // Taken before anything is hidden, because Qt moves the focus away from a widget that gets
    // hidden. The QPointer also covers the widget being deleted in between.
    QWidget *focus = QApplication::focusWidget();
    const bool focusInside = focus && isAncestorOf(focus);
    const QPointer<QWidget> focused = focusInside ? focus : nullptr;

    const bool busy = !m_entry.progressText.isEmpty();
    m_errorRow->setVisible(!busy && !m_entry.errorText.isEmpty());
    m_error->setText(m_entry.errorText);
    m_log->setVisible(!m_entry.logPath.isEmpty());

    m_progressArea->setVisible(busy);
    m_progressLabel->setText(m_entry.progressText);
    // A negative percentage means the progress is unknown. The range 0 to 0 is Qt's sign for that,
    // and SuiteProgressBar then paints a moving piece; the value itself is held at 0.
    if (m_entry.progressPercent < 0)
        m_progress->setRange(0, 0);
    else
        m_progress->setRange(0, 100);
    m_progress->setValue(m_entry.progressPercent > 0 ? m_entry.progressPercent : 0);
    m_cancel->setVisible(busy && m_entry.progressCancel);

    m_flow->setVisible(!busy);
    m_rule->setVisible(busy);
    placeRule();

    const int state = m_entry.state;
    m_primary->setVisible(!busy);
    // The object name selects the button's style by state. It takes effect only through the
    // repolish further down, which therefore has to stay after this switch.
    switch (state) {
    case SuiteProgramState::Installed: m_primary->setObjectName(QStringLiteral("SuiteOpen")); break;
    case SuiteProgramState::NotInstalled: m_primary->setObjectName(QStringLiteral("SuiteInstall")); break;
    case SuiteProgramState::Soon: m_primary->setObjectName(QStringLiteral("SuiteSoon")); break;
    default: m_primary->setObjectName(QStringLiteral("SuiteGhost")); break;
    }
    const bool locked = state == SuiteProgramState::NotInstalled && m_entry.installLocked;
    // Locked for want of an answer of the server: the button asks it again.
    m_primary->setEnabled(state != SuiteProgramState::Soon && (!locked || m_entry.retry));
    // A locked button that may retry stays enabled, so its tool tip can explain the lock; in other
    // cases the text is cleared so that no old hint remains.
    m_primary->setToolTip(locked ? m_entry.installHint : QString());
    m_primary->setFocusPolicy(Qt::StrongFocus);
    if (state == SuiteProgramState::Online) {
        m_primary->setIcon(suiteGlyphIcon(SuiteGlyph::ExternalArrow, 12, kGlyphNormal, kGlyphActive));
        // Right-to-left layout puts the icon behind the text. The other branch has to undo it,
        // since the same button serves every state.
        m_primary->setLayoutDirection(Qt::RightToLeft);
    } else {
        m_primary->setIcon(QIcon());
        m_primary->setLayoutDirection(Qt::LeftToRight);
    }
    m_primary->setIconSize(QSize(12, 12));
    repolish(m_primary);

    // Hidden one by one although m_flow is hidden too: firstFocusButton and buttonTexts ask
    // isHidden, which tells only whether the widget itself was hidden, not its parent.
    m_update->setVisible(!busy && state == SuiteProgramState::Installed && m_entry.updateBuild > 0);
    m_news->setVisible(!busy && (state == SuiteProgramState::Installed || state == SuiteProgramState::NotInstalled)
                       && m_entry.hasNews);
    m_info->setVisible(!busy && m_entry.hasInfo);
    m_menuButton->setVisible(!busy && state == SuiteProgramState::Installed);

    // Only a focus that was inside the tile is handled, so an update never takes the focus from
    // another part of the window. If the focused widget is still showing, nothing changes.
    // Otherwise the cancel button gets the focus when it is shown, for example when a click on the
    // update button started a job; without it the focus is cleared rather than left on a
    // neighbouring button that a key press could trigger by accident.
    if (focusInside) {
        QWidget *now = focused.data();
        if (!now || !isAncestorOf(now) || !now->isVisibleTo(this)) {
            if (m_cancel->isVisibleTo(this)) {
                m_cancel->setFocus(Qt::OtherFocusReason);
            } else {
                if (now)
                    now->clearFocus();
                // Hiding the focused button may have passed the focus on inside the tile.
                QWidget *current = QApplication::focusWidget();
                if (current && isAncestorOf(current))
                    current->clearFocus();
            }
        }
    }
    // Comes last because the texts depend on the state just applied, and because the menu is
    // rebuilt for the same entry.
    retranslate();
}

// Runs after each applyState and on a language change. It sets each text from m_entry, so it needs
// no memory of the former language.
void SuiteTile::retranslate()
{
    switch (m_entry.state) {
    case SuiteProgramState::Installed: m_primary->setText(tr("Open")); break;
    case SuiteProgramState::NotInstalled:
        m_primary->setText(m_entry.installLocked && m_entry.retry ? tr("Try again") : tr("Install"));
        break;
    case SuiteProgramState::Soon: m_primary->setText(tr("Coming soon")); break;
    case SuiteProgramState::Online: m_primary->setText(tr("Open in browser")); break;
    default: break;
    }
    fitUpdateButton();
    m_news->setText(tr("What's new"));
    m_info->setText(tr("More information"));
    m_log->setText(tr("Open log"));
    m_cancel->setToolTip(tr("Cancel"));
    m_cancel->setAccessibleName(tr("Cancel"));
    const QString menuText = tr("More commands for %1").arg(m_entry.name);
    m_menuButton->setToolTip(menuText);
    m_menuButton->setAccessibleName(menuText);

    // clear() deletes the actions the menu owns, and their connections go with them; repeated
    // calls therefore do not stack up handlers. The numbers 0, 1 and 3 are what receivers of
    // menuTriggered tell the commands apart by, so they must not be renumbered here alone.
    m_menu->clear();
    connect(m_menu->addAction(tr("New Document")), &QAction::triggered, this,
            [this] { emit menuTriggered(m_entry.id, 0); });
    if (m_entry.hasManual)
        connect(m_menu->addAction(tr("Manual")), &QAction::triggered, this,
                [this] { emit menuTriggered(m_entry.id, 1); });
    m_menu->addSeparator();
    connect(m_menu->addAction(tr("Uninstall\u2026")), &QAction::triggered, this,
            [this] { emit menuTriggered(m_entry.id, 3); });
}

// Sets the long text first, because sizeHint measures the text the button has now. If the flow
// area is 120 pixels wide and the long text needs 150, the button falls back to the short one
// while the tool tip keeps the build number. A width of 0 means there has been no layout yet; the
// long text then stays until the resize event calls this again.
void SuiteTile::fitUpdateButton()
{
    const QString full = tr("Update to build %1").arg(m_entry.updateBuild);
    m_update->setText(full);
    m_update->setToolTip(full);
    const int available = m_flow->width();
    if (available > 0 && available < m_update->sizeHint().width())
        m_update->setText(tr("Update"));
}

// One pixel is left free on each side for the tile's border: a tile 300 wide gets a rule from x =
// 1 with a width of 298. The height comes from the button row's current position, so this has to
// run again whenever that row moves.
void SuiteTile::placeRule()
{
    m_rule->setGeometry(1, m_buttonRow->y(), std::max(0, width() - 2), 1);
    m_rule->raise();
}

// The tag stands inside the tile's margins at the end of the name's line; the name gives it
// room (and is cut with "…" where the two would meet).
void SuiteTile::placeDropTag()
{
    constexpr int kGap = 8;
    const QMargins margins = layout()->contentsMargins();
    // Mapped to the tile rather than read from y(), so the result holds however deeply the name is
    // nested. With the name at 14 and 22 high, a tag 16 high lands at 14 + 3 = 17; a taller tag is
    // stopped at the top margin.
    const int nameTop = m_name->mapTo(this, QPoint(0, 0)).y();
    m_dropTag->move(width() - margins.right() - m_dropTag->width(),
                    std::max(margins.top(), nameTop + (m_name->height() - m_dropTag->height()) / 2));
    // isHidden rather than isVisible, so the room is also reserved while the tile itself is not on
    // screen yet. The comparison below avoids a needless new layout, which could move the name and
    // lead back here.
    const QMargins room(0, 0, m_dropTag->isHidden() ? 0 : m_dropTag->width() + kGap, 0);
    if (m_name->contentsMargins() != room)
        m_name->setContentsMargins(room);
}

// Callers must have no assumption about a former mark: each call sets the properties, the opacity
// and the tag anew. The properties are for the style sheet, hence the repolish.
void SuiteTile::setDropMark(const QString &mark, bool over, const QString &tag)
{
    m_dropMark = mark;
    setProperty("suiteDrop", mark);
    const bool dim = mark == QLatin1String("dim");
    // A dimmed tile is not shown as hovered, even when the drag is over it.
    setProperty("suiteDropOver", over && !dim);
    repolish(this);
    if (dim) {
        // An effect already in place is reused. The tile owns it, and setting a null effect
        // deletes it.
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(0.32);
    } else {
        setGraphicsEffect(nullptr);
    }

    // Without a tag the name gets back the room that placeDropTag took from it.
    if (tag.isEmpty()) {
        if (m_dropTag) {
            m_dropTag->hide();
            m_name->setContentsMargins(0, 0, 0, 0);
        }
        return;
    }
    // Made on first use, so m_dropTag stays null on tiles that never showed a tag; event and
    // eventFilter test for that.
    if (!m_dropTag) {
        m_dropTag = new QLabel(this);
        m_dropTag->setObjectName(QStringLiteral("SuiteDropTag"));
        m_dropTag->setFont(suiteFont(font(), 11, true));
        m_dropTag->setTextFormat(Qt::PlainText);
    }
    m_dropTag->setProperty("suiteDefault", mark == QLatin1String("default"));
    repolish(m_dropTag);
    m_dropTag->setText(tag);
    // The size has to be settled after style and text are set and before placeDropTag, which
    // computes from the label's width and height.
    m_dropTag->adjustSize();
    m_dropTag->show();
    m_dropTag->raise();
    placeDropTag();
}

// Gives null when nothing suits, for instance during a job, when all three candidates are hidden.
// A product that is coming soon has a disabled primary button and no news link, so the information
// link is its only choice.
QWidget *SuiteTile::firstFocusButton() const
{
    if (!m_primary->isHidden() && m_primary->isEnabled())
        return m_primary;
    if (!m_news->isHidden())
        return m_news;
    if (!m_info->isHidden())
        return m_info;
    return nullptr;
}

bool SuiteTile::isNameCut() const
{
    return m_name->isCut();
}

// During a job the progress text stands for the whole row. A disabled primary button is marked, so
// that "Install" and "Install (locked)" can be told apart.
QStringList SuiteTile::buttonTexts() const
{
    if (!m_entry.progressText.isEmpty())
        return {m_entry.progressText};
    QStringList texts;
    if (!m_primary->isHidden())
        texts.append(m_primary->isEnabled() ? m_primary->text() : m_primary->text() + QStringLiteral(" (locked)"));
    for (const QAbstractButton *button :
         {static_cast<const QAbstractButton *>(m_update), static_cast<const QAbstractButton *>(m_news),
          static_cast<const QAbstractButton *>(m_info), static_cast<const QAbstractButton *>(m_menuButton)}) {
        if (!button->isHidden())
            texts.append(button->text());
    }
    return texts;
}

// On a resize the tile already has its new width, so the tag can be placed at the right edge
// before the base class runs.
bool SuiteTile::event(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::Resize && m_dropTag && m_dropTag->isVisible())
        placeDropTag();
    return QFrame::event(event);
}

// Only reacts and never consumes: each event goes on to the base class. Each watched widget has
// its own follow-up, matching the three filters installed in the constructor.
bool SuiteTile::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_buttonRow && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeRule();
    else if (watched == m_name && event->type() == QEvent::Move && m_dropTag && m_dropTag->isVisible())
        placeDropTag();
    else if (watched == m_flow && event->type() == QEvent::Resize)
        fitUpdateButton();
    return QFrame::eventFilter(watched, event);
}

// Shows something at once and refreshes it afterwards. Data that is absent from the cache or does
// not decode gives a null image and leads to the built-in icon.
void SuiteTile::loadIcon()
{
    const QImage cached = QImage::fromData(readImageCache(iconFolder(), m_entry.iconUrl));
    if (!cached.isNull()) {
        showImage(cached);
    } else {
        const QString own = QStringLiteral(":/icons/%1-96.png").arg(m_entry.id);
        // An id without an icon of its own in the resources uses the suite's icon.
        const QString stem = QFile::exists(own) ? m_entry.id : QStringLiteral("suite");
        QIcon icon;
        // Both sizes are offered so that the icon can choose by screen ratio: at ratio 2 it needs
        // 104 pixels, more than the small file has, and takes the large one.
        icon.addFile(QStringLiteral(":/icons/%1-96.png").arg(stem));
        icon.addFile(QStringLiteral(":/icons/%1-256.png").arg(stem));
        m_icon->setPixmap(icon.pixmap(QSize(52, 52), devicePixelRatioF()));
    }

    const QString address = m_entry.iconUrl.trimmed();
    if (address.isEmpty() || automationMode())
        return;
    const QUrl url(address);
    if (!fetchable(url))
        return;
    // Like every request of the suite, an icon request that moves no byte for a while ends.
    QNetworkRequest request(url);
    request.setTransferTimeout(kIconTransferTimeoutMs);
    QNetworkReply *reply = TeskLib::NetworkAccessManager::instance()->get(request);
    // The reply goes away with the tile, so its handlers cannot run for a deleted tile.
    reply->setParent(this);
    // Outside data is bounded: a reply past the limit is dropped whole.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kMaxIconBytes || total > kMaxIconBytes) {
            // Has to be set before abort, which makes the reply emit finished; the handler below
            // reads the mark to drop the data.
            reply->setProperty("tesk.tooLarge", true);
            reply->abort();
        }
    });
    // The address is copied as stored, untrimmed: it is compared with the tile's current address
    // and serves as the same cache key that the read above used.
    connect(reply, &QNetworkReply::finished, this, [this, reply, requested = m_entry.iconUrl] {
        reply->deleteLater();
        // Reading one byte past the limit tells a reply of exactly the allowed size from a longer
        // one without taking in all of it.
        const QByteArray bytes = reply->read(kMaxIconBytes + 1);
        if (reply->error() != QNetworkReply::NoError || reply->property("tesk.tooLarge").toBool()
            || bytes.size() > kMaxIconBytes || m_entry.iconUrl != requested)
            return;
        const QImage image = QImage::fromData(bytes);
        if (image.isNull())
            return;
        showImage(image);
        // Stored only after the bytes have decoded, and as received rather than scaled, so that
        // another screen ratio can scale from the full picture.
        writeImageCache(iconFolder(), requested, bytes);
    });
}

// Scales to device pixels and then sets the ratio: at 1.5 the picture is at most 78 pixels a side
// and still fills 52 logical ones. A picture that is not square keeps its proportions and is
// smaller in one direction.
void SuiteTile::showImage(const QImage &image)
{
    const qreal ratio = devicePixelRatioF();
    const int side = qRound(52 * ratio);
    QPixmap pixmap = QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    m_icon->setPixmap(pixmap);
}
