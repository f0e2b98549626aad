// Small widgets of the suite window: the dashed drop zone, the tiles' scroll area (auto-scroll
// while dragging, focus follow, paging keys), a thin rounded progress bar, the upper-case
// section heading and a word-wrapping label that asks for its unwrapped width. Colours beyond
// those set here come from the style sheet, by object name and dynamic property.
#pragma once

#include <QBasicTimer>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScrollArea>

class QTimer;

// The target area of the side panel ("SuiteDropZone"); "suiteDragging" while files are dragged
// over the window. It accepts no drops itself.
class SuiteDropZone : public QFrame {
    Q_OBJECT
public:
    explicit SuiteDropZone(QWidget *parent = nullptr);

    void setTexts(const QString &title, const QString &subtitle);
    // Sets "suiteDragging", recolours the icon (accent when on), re-polishes and repaints.
    void setDragging(bool on);

    // The drop arrow over an open tray, size·ratio device pixels at that ratio.
    static QPixmap dropIcon(const QColor &color, int size, qreal ratio);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_iconLabel;
    QLabel *m_titleLabel;
    QLabel *m_subtitleLabel;
};

// The suite's focus frame over a widget that paints none itself (a scroll area, whose
// viewport covers it): a child of `watched` on top of its other children, shown while
// `watched` has the keyboard focus; mouse events pass through it.
class SuiteFocusFrame : public QWidget {
public:
    explicit SuiteFocusFrame(QWidget *watched);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_watched;
};

// The scroll area around the tiles ("SuiteTiles"), with the suite's focus frame.
class SuiteScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit SuiteScrollArea(QWidget *parent = nullptr);

    // On every drag move (viewport coordinates): scrolls by 14 px every 30 ms while the
    // pointer is within 40 px of the top or bottom edge.
    void dragAutoScroll(const QPoint &position);
    void stopAutoScroll();

    int autoScrollStep() const { return m_autoScrollStep; }
    bool autoScrolling() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void tick();
    void followFocus(QWidget *now);

    QTimer *m_autoScrollTimer;
    int m_autoScrollStep = 0;
};

// A thin rounded bar; range 0 to 0 shows a chunk sweeping from left to right.
class SuiteProgressBar : public QProgressBar {
public:
    explicit SuiteProgressBar(QWidget *parent = nullptr);

    bool animating() const { return m_animationTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QBasicTimer m_animationTimer;
    int m_animationStep = 0;
};

// A section heading: 11 px, weight 600, spaced letters, "suiteRole" "faint".
class SuiteSectionLabel : public QLabel {
public:
    explicit SuiteSectionLabel(QWidget *parent = nullptr);
    // The text upper-cased by the default locale's rules.
    void setSectionText(const QString &text);
};

// A word-wrapping label whose preferred width is that of its text on one line.
class SuiteWrapLabel : public QLabel {
public:
    explicit SuiteWrapLabel(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // Keeps the height of `lines` lines (more when the text needs more at the label's width)
    // whatever the text: the label's height then follows its width alone, and the layout
    // around it does not move when a text of fewer lines comes.
    void setReservedLines(int lines);
    void setText(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitReservedHeight();
    int m_reservedLines = 0;
};

// A one-line label that is allowed to be narrower than its text: it shows the text cut with
// "…" at the given place, and then the whole text as its tool tip (unless a tip of its own
// was set, which shows always). text() is what is shown; fullText() the whole text.
class SuiteElidedLabel : public QLabel {
public:
    explicit SuiteElidedLabel(Qt::TextElideMode mode, QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }
    // A tip shown whether or not the text is cut; empty: the whole text while it is cut.
    void setFixedToolTip(const QString &tip);
    bool isCut() const { return text() != m_fullText; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateShownText();

    Qt::TextElideMode m_mode;
    QString m_fullText;
    QString m_fixedToolTip;
};
