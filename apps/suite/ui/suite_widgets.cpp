/*
 * Supplies the suite's small widgets that paint or measure themselves: a dashed drop zone, a focus
 * frame laid over another widget, a scroll area that follows drags and focus, a rounded progress
 * bar, and labels that wrap or cut their text. The painting parts take their state from properties
 * or from the base class at paint time, so a change needs only a repaint. The labels recompute on
 * each change of text or size, and compare before setting anything, because setting a text or
 * height makes the layout run again.
 */
#include "apps/suite/ui/suite_widgets.h"

#include "apps/suite/ui/suite_look.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QSvgRenderer>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QColor kAccent(76, 195, 240);
const QColor kIdleGrey(210, 210, 210);

} // namespace

// ---- Drop zone ----

SuiteDropZone::SuiteDropZone(QWidget *parent)
    : QFrame(parent), m_iconLabel(new QLabel(this)), m_titleLabel(new QLabel(this)), m_subtitleLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("SuiteDropZone"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(6);
    m_iconLabel->setPixmap(dropIcon(kIdleGrey, 28, devicePixelRatioF()));
    layout->addWidget(m_iconLabel, 0, Qt::AlignHCenter);
    m_titleLabel->setFont(suiteFont(m_titleLabel->font(), 13, true));
    m_titleLabel->setWordWrap(true);
    layout->addWidget(m_titleLabel, 0, Qt::AlignHCenter);
    m_subtitleLabel->setFont(suiteFont(m_subtitleLabel->font(), 13, false));
    m_subtitleLabel->setProperty("suiteRole", "dim");
    m_subtitleLabel->setWordWrap(true);
    layout->addWidget(m_subtitleLabel, 0, Qt::AlignHCenter);
}

void SuiteDropZone::setTexts(const QString &title, const QString &subtitle)
{
    m_titleLabel->setText(title);
    m_subtitleLabel->setText(subtitle);
}

// The property serves both the style sheet, hence the polish, and paintEvent, which picks the
// border colour by it.
void SuiteDropZone::setDragging(bool on)
{
    setProperty("suiteDragging", on);
    m_iconLabel->setPixmap(dropIcon(on ? kAccent : kIdleGrey, 28, devicePixelRatioF()));
    style()->unpolish(this);
    style()->polish(this);
    update();
}

QPixmap SuiteDropZone::dropIcon(const QColor &color, int size, qreal ratio)
{
    const QString svg = QStringLiteral(
                            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\" fill=\"none\" "
                            "stroke=\"%1\" stroke-width=\"1.6\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
                            "<path d=\"M16 4v16M10 14l6 6 6-6\"/><path d=\"M5 20v6h22v-6\"/></svg>")
                            .arg(color.name(QColor::HexRgb));
    // Rendered in device pixels: size 28 at ratio 1.5 gives a pixmap of 42 a side.
    const int side = int(std::lround(size * ratio));
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svg.toUtf8());
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, side, side));
    // The ratio is set only after painting has ended; set earlier, it would scale the painter and
    // the square drawn above would no longer match the pixmap.
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

void SuiteDropZone::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    // The border is worked out in device pixels and mapped back, so that its edges stay sharp at
    // fractional screen scales. A transform that cannot be inverted leaves no way back, and the
    // border is skipped.
    const QTransform device = painter.deviceTransform();
    bool invertible = false;
    const QTransform back = device.inverted(&invertible);
    if (!invertible)
        return;
    // Corners on whole device pixels: the top-left rounded up, the bottom-right down.
    const QPointF topLeft = device.map(QPointF(0, 0));
    const QPointF bottomRight = device.map(QPointF(width(), height()));
    // The small tolerance absorbs rounding errors: an edge computed as 10.00001 stays at 10
    // instead of jumping to 11.
    const QPointF a(std::ceil(topLeft.x() - 0.0001), std::ceil(topLeft.y() - 0.0001));
    const QPointF b(std::floor(bottomRight.x() + 0.0001), std::floor(bottomRight.y() + 0.0001));
    const qreal s = device.m11();
    // A whole number of device pixels, at least 1: scale 1.5 gives 1 and scale 1.75 gives 2. The
    // rectangle is then inset by half of it, since a pen paints on both sides of its path.
    const int border = std::max(1, int(std::floor(s + 0.25)));
    const QRectF inDevice = QRectF(a, b).adjusted(border / 2.0, border / 2.0, -border / 2.0, -border / 2.0);
    const QRectF logical = back.mapRect(inDevice);
    QPen pen(property("suiteDragging").toBool() ? kAccent : QColor(255, 255, 255, 90));
    pen.setWidthF(border / s);
    pen.setCapStyle(Qt::FlatCap);
    // Qt counts dash lengths in pen widths, hence the division by the border. At scale 2 the
    // border is 2 and the dash 8 device pixels, so the pattern is 4 on and 2 off.
    pen.setDashPattern(
        {qreal(std::max(1L, std::lround(4 * s))) / border, qreal(std::max(1L, std::lround(2 * s))) / border});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRoundedRect(logical, 6, 6);
    // A drop zone that takes the keyboard focus (made focusable by its owner) shows it.
    if (hasFocus())
        paintSuiteFocusFrame(painter, rect());
}

// ---- Focus frame ----

SuiteFocusFrame::SuiteFocusFrame(QWidget *watched) : QWidget(watched), m_watched(watched)
{
    setObjectName(QStringLiteral("SuiteFocusFrame"));
    // The frame covers the whole watched widget, so clicks have to pass through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    watched->installEventFilter(this);
}

// Follows the watched widget by its events and never consumes them. The size is taken again when
// focus arrives, and raise puts the frame above children that were created after it.
bool SuiteFocusFrame::eventFilter(QObject *object, QEvent *event)
{
    if (object == m_watched) {
        switch (event->type()) {
        case QEvent::FocusIn:
            setGeometry(m_watched->rect());
            raise();
            show();
            break;
        case QEvent::FocusOut: hide(); break;
        case QEvent::Resize: setGeometry(m_watched->rect()); break;
        default: break;
        }
    }
    return QWidget::eventFilter(object, event);
}

void SuiteFocusFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintSuiteFocusFrame(painter, rect());
}

// ---- Scroll area ----

SuiteScrollArea::SuiteScrollArea(QWidget *parent) : QScrollArea(parent), m_autoScrollTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("SuiteTiles"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    // Not stored: the scroll area is its parent and deletes it.
    new SuiteFocusFrame(this);
    m_autoScrollTimer->setObjectName(QStringLiteral("SuiteAutoScrollTimer"));
    m_autoScrollTimer->setInterval(30);
    connect(m_autoScrollTimer, &QTimer::timeout, this, &SuiteScrollArea::tick);
    // The signal reports focus changes of the whole application; followFocus leaves out widgets
    // that are not in this area's content.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { followFocus(now); });
}

// Expects a position in viewport coordinates. Within 40 pixels of the top or bottom edge, each
// tick moves 14 pixels. In a viewport less than 80 high the zones overlap and the upper one wins.
// A running timer is not started again, since a steady stream of drag moves would otherwise keep
// putting off the next tick.
void SuiteScrollArea::dragAutoScroll(const QPoint &position)
{
    const int y = position.y();
    const int h = viewport()->height();
    m_autoScrollStep = y < 40 ? -14 : (y > h - 40 ? 14 : 0);
    if (m_autoScrollStep == 0)
        m_autoScrollTimer->stop();
    else if (!m_autoScrollTimer->isActive())
        m_autoScrollTimer->start();
}

void SuiteScrollArea::stopAutoScroll()
{
    m_autoScrollStep = 0;
    m_autoScrollTimer->stop();
}

bool SuiteScrollArea::autoScrolling() const
{
    return m_autoScrollTimer->isActive();
}

// The bar limits the value to its range, so an unchanged value means the end is reached. The timer
// then stops, and the next dragAutoScroll near an edge starts it again.
void SuiteScrollArea::tick()
{
    QScrollBar *bar = verticalScrollBar();
    const int before = bar->value();
    bar->setValue(before + m_autoScrollStep);
    if (bar->value() == before)
        m_autoScrollTimer->stop();
}

// Climbs from the focused widget to the tile around it, so that the whole card comes into view and
// not just the button. A widget outside any tile is shown by itself.
void SuiteScrollArea::followFocus(QWidget *now)
{
    QWidget *content = widget();
    if (!now || !content || !content->isAncestorOf(now))
        return;
    QWidget *target = now;
    for (QWidget *w = now; w && w != content; w = w->parentWidget()) {
        if (w->objectName() == QLatin1String("SuiteTile")) {
            target = w;
            break;
        }
    }
    ensureWidgetVisible(target, 0, 18);
}

void SuiteScrollArea::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Home: bar->setValue(bar->minimum()); break;
    case Qt::Key_End: bar->setValue(bar->maximum()); break;
    case Qt::Key_PageUp: bar->setValue(bar->value() - bar->pageStep()); break;
    case Qt::Key_PageDown: bar->setValue(bar->value() + bar->pageStep()); break;
    default: QScrollArea::keyPressEvent(event);
    }
}

// ---- Progress bar ----

SuiteProgressBar::SuiteProgressBar(QWidget *parent) : QProgressBar(parent)
{
    setTextVisible(false);
}

// Paints a finished part for a known range and a travelling piece for the range 0 to 0. The
// animation is started and stopped here, so it follows the range without setRange being
// overridden.
void SuiteProgressBar::paintEvent(QPaintEvent *)
{
    const QRectF r = QRectF(rect());
    if (r.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = r.height() / 2;
    QPainterPath track;
    track.addRoundedRect(r, radius, radius);
    painter.fillPath(track, QColor(255, 255, 255, 31));
    QRectF chunk;
    if (minimum() == 0 && maximum() == 0) {
        if (!m_animationTimer.isActive())
            m_animationTimer.start(40, this);
        // The piece is half the bar wide and starts outside the left edge. On a bar 200 wide it
        // covers 200 + 100 = 300 pixels at 6 a step: 50 steps of 40 ms, about 2 seconds a round.
        const qreal w = r.width() / 2;
        const qreal offset = std::fmod(m_animationStep * 6.0, r.width() + w);
        chunk = QRectF(r.left() + offset - w, r.top(), w, r.height());
    } else {
        m_animationTimer.stop();
        if (minimum() < maximum() && value() > minimum()) {
            const qreal fill = r.width() * (value() - minimum()) / qreal(maximum() - minimum());
            // Never narrower than the bar is high, so the rounded ends keep their shape: 1 percent
            // of 200 pixels would be 2, but a bar 6 high shows 6.
            chunk = QRectF(r.left(), r.top(), std::min(std::max(fill, r.height()), r.width()), r.height());
        }
    }
    if (chunk.isEmpty())
        return;
    if (layoutDirection() == Qt::RightToLeft)
        chunk.moveLeft(r.left() + r.right() - chunk.right());
    QPainterPath bar;
    bar.addRoundedRect(chunk, radius, radius);
    // Clipped to the track, because the travelling piece sticks out at either end.
    painter.fillPath(bar.intersected(track), QColor(76, 195, 240));
}

// Timers other than the animation's own belong to the base class and are passed on.
void SuiteProgressBar::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_animationTimer.timerId()) {
        QProgressBar::timerEvent(event);
        return;
    }
    ++m_animationStep;
    repaint();
}

// No ticks while hidden; the next paint in the range 0 to 0 starts the timer again.
void SuiteProgressBar::hideEvent(QHideEvent *event)
{
    m_animationTimer.stop();
    QProgressBar::hideEvent(event);
}

// ---- Labels ----

SuiteSectionLabel::SuiteSectionLabel(QWidget *parent) : QLabel(parent)
{
    setFont(suiteSectionFont(font()));
    setProperty("suiteRole", "faint");
}

// Upper case follows the default locale's rules: in Turkish an "i" becomes a dotted capital.
void SuiteSectionLabel::setSectionText(const QString &text)
{
    setText(QLocale().toUpper(text));
}

SuiteWrapLabel::SuiteWrapLabel(QWidget *parent) : QLabel(parent)
{
    setWordWrap(true);
}

namespace {
// The label's text in its font, as rich or plain text the way the label shows it, without the
// document's own margin.
void loadLabelText(const QLabel &label, QTextDocument &document)
{
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    const QString text = label.text();
    if (label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
        document.setHtml(text);
    else
        document.setPlainText(text);
}
} // namespace

// A positive count fixes the height here and so turns off height-for-width, which would let the
// layout choose it by the width. Otherwise the layout decides again.
void SuiteWrapLabel::setReservedLines(int lines)
{
    m_reservedLines = lines;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(lines <= 0);
    policy.setVerticalPolicy(lines > 0 ? QSizePolicy::Fixed : QSizePolicy::Preferred);
    setSizePolicy(policy);
    fitReservedHeight();
}

// QLabel::setText is not virtual: a call through a QLabel pointer skips the fitting done here.
void SuiteWrapLabel::setText(const QString &text)
{
    QLabel::setText(text);
    fitReservedHeight();
}

void SuiteWrapLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fitReservedHeight();
}

void SuiteWrapLabel::fitReservedHeight()
{
    if (m_reservedLines <= 0)
        return;
    // QLabel::heightForWidth never answers less than the minimum height, which is what is
    // set here: the text's own height comes from a document of its own.
    QTextDocument document;
    loadLabelText(*this, document);
    const QMargins m = contentsMargins();
    // The document wraps at the width left inside the margins, and at no less than 1, since a
    // label not yet laid out may have no room.
    document.setTextWidth(std::max(1, width() - m.left() - m.right() - 2 * margin()));
    const int textHeight = int(std::ceil(document.size().height())) + m.top() + m.bottom() + 2 * margin();
    // The reserve is a minimum, not a limit: with 2 lines of 17 pixels reserved, a short text gets
    // 34, and one that needs 51 gets 51.
    const int height = std::max(m_reservedLines * fontMetrics().lineSpacing(), textHeight);
    // Setting the height can cause a resize event that calls this again; the comparison ends that
    // circle.
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
}

// Asks for the width of the unwrapped text, so that a label wraps only when the layout gives it
// less. The 2 extra pixels keep rounding from breaking the last word.
QSize SuiteWrapLabel::sizeHint() const
{
    QTextDocument document;
    loadLabelText(*this, document);
    const QMargins m = contentsMargins();
    const int width = int(std::ceil(document.idealWidth())) + 2 * margin() + m.left() + m.right() + 2;
    return QSize(width, heightForWidth(width));
}

// Plain text, because cutting markup in the middle would break it.
SuiteElidedLabel::SuiteElidedLabel(Qt::TextElideMode mode, QWidget *parent) : QLabel(parent), m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The wanted size depends on the full text, so the layout has to be told even if the shown text
// stays the same.
void SuiteElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    updateShownText();
    updateGeometry();
}

void SuiteElidedLabel::setFixedToolTip(const QString &tip)
{
    m_fixedToolTip = tip;
    updateShownText();
}

// Measured from the full text. If the cut text counted, a label once shortened would never ask for
// its room back.
QSize SuiteElidedLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(m_fullText) + m.left() + m.right() + 2 * margin(),
                 QLabel::sizeHint().height());
}

// Room for the ellipsis alone, so the layout may shrink the label almost to nothing instead of
// widening the window for a long text.
QSize SuiteElidedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + m.left() + m.right() + 2 * margin(),
                 QLabel::minimumSizeHint().height());
}

void SuiteElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateShownText();
}

void SuiteElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateShownText();
}

// Cuts the full text to the present width, treating negative room as 0. The text is set only when
// it differs, as each setText asks for a new layout. A fixed tool tip wins; otherwise the full
// text is offered only while it is cut.
void SuiteElidedLabel::updateShownText()
{
    const QMargins m = contentsMargins();
    const int room = width() - m.left() - m.right() - 2 * margin();
    const QString shown = fontMetrics().elidedText(m_fullText, m_mode, std::max(room, 0));
    if (shown != text())
        QLabel::setText(shown);
    if (!m_fixedToolTip.isEmpty())
        setToolTip(m_fixedToolTip);
    else
        setToolTip(shown != m_fullText ? m_fullText : QString());
}
