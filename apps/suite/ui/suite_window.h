// The suite's one top-level window: the greeting line with its tips, the filter chips, the
// program and online tiles, the side column with the recent documents and the drop zone, the
// footer with help links, language choice and settings, the suite's own update bar. It turns
// clicks, drags and automation requests into calls on the application object, asks before
// installs, updates and uninstalls, and describes itself for automation. In automation mode it
// opens nothing outside itself, answers its questions with yes and records what it would have
// done (`openedUrls`, `launched`, `messages`). Texts are translated in context "SuiteWindow".
#pragma once

#include "apps/suite/app/suite_updates.h"
#include "apps/suite/ui/program_list.h"

#include <QAbstractButton>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QMenuBar;
class QMimeData;
class QPushButton;
class QScrollArea;
class SuiteApp;
class SuiteDownload;
class SuiteDropZone;
class SuiteRecentPanel;
class SuiteScrollArea;
class SuiteSectionLabel;
class SuiteTile;
class SuiteWrapLabel;
struct SuiteProduct;

class SuiteWindow : public QWidget {
    Q_OBJECT
public:
    explicit SuiteWindow(SuiteApp *app);
    ~SuiteWindow() override;

    // First show: placed from the stored geometry in the work area (the automation screen size
    // when one is given), the tiles area focused, the frame fitted once it is known.
    void showRestored();
    void reloadRecent();
    SuiteRecentPanel *recentPanel() const { return m_recentPanel; }

    // Commands of the tiles, the header and automation. Ids are taken by value: a question
    // box runs a nested event loop in which a rebuild may delete the tile that sent the id.
    bool activate(QString productId, const QString &command);
    void dropFiles(const QStringList &files, const QString &productId, bool alt, const QJsonObject &answers);
    bool focusTile(const QString &productId);
    bool setFilter(const QString &filter);
    bool setScroll(int value);
    void showDropTargets(const QStringList &files, const QString &hoveredProduct, bool ask);

    void rebuildTiles();
    void applyFilter();
    void retranslate();
    QString footerLinkUrl(const char *key) const;

    // Confirmations.
    const SuiteProduct *installProgram(QString productId);
    int updateProgram(QString productId);
    void updateAll();
    void uninstallProgram(QString productId);
    void showMessage(const QString &text);
    // Asks with the confirming button and "Cancel"; true when the confirming button was
    // clicked. A destructive action (uninstall) makes "Cancel" the default button, so Enter
    // keeps what is there.
    bool confirmAction(const QString &title, const QString &text, const QString &confirmLabel,
                       bool destructive = false);

    // Program start, links, update bar, greeting line, settings.
    void runPrimary(QString productId);
    void startProgram(QString productId, int action);
    void openProductLink(QString productId, const QString &linkKey);
    void openUrl(const QString &text);
    void showInstallLog();
    void refreshUpdateBar();
    void updateSuite();
    void refreshGreeting();
    void nextTip();
    void openTipLink();
    void openSettings();

    QJsonObject automationState() const;

    // Parts and records, for automation and tests.
    const QStringList &openedUrls() const { return m_openedUrls; }
    const QStringList &launched() const { return m_launched; }
    const QStringList &messages() const { return m_messages; }
    QList<SuiteTile *> tiles() const;
    SuiteTile *tile(const QString &productId) const;
    QWidget *programsBox() const { return m_programsBox; }
    QWidget *onlineBox() const { return m_onlineBox; }
    QWidget *onlineSection() const { return m_onlineSection; }
    SuiteScrollArea *tilesArea() const { return m_tilesArea; }
    QLabel *dropBar() const { return m_dropBar; }
    QString dropLine() const { return m_dropLine; }
    QString currentFilter() const { return m_currentFilter; }
    QAbstractButton *chip(const QString &key) const { return m_chips.value(key); }
    QPushButton *footerLink(const QString &key) const { return m_footerLinks.value(key); }
    QComboBox *languageBox() const { return m_languageBox; }
    QLabel *buildLabel() const { return m_buildLabel; }
    QPushButton *updateAllButton() const { return m_updateAllButton; }
    QFrame *updateBar() const { return m_updateBar; }
    QLabel *updateBarText() const { return m_updateBarText; }
    QPushButton *updateBarButton() const { return m_updateBarButton; }
    SuiteWrapLabel *greetingLabel() const { return m_greetingLabel; }
    SuiteWrapLabel *sentenceLabel() const { return m_sentenceLabel; }
    QPushButton *nextTipButton() const { return m_nextTipButton; }
    QString tipKey() const { return m_tipKey; }
    QString tipLink() const { return m_tipLink; }
    bool tipChosen() const { return m_tipChosen; }
    SuiteDropZone *dropZone() const { return m_dropZone; }
    SuiteSectionLabel *programsHeading() const { return m_programsHeading; }

protected:
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildPage();
    QWidget *buildMainColumn();
    QWidget *buildUpdateBar(QWidget *column);
    QWidget *buildHeader(QWidget *column);
    QWidget *buildFilterRow(QWidget *column);
    QWidget *buildTilesArea(QWidget *column);
    QWidget *buildSideColumn();
    QWidget *buildFooter();
    void buildDropBar();
    void placeTiles(QWidget *box, const QList<SuiteProgramEntry> &entries, QHash<QString, SuiteTile *> &spare);
    void orderTabChain();
    SuiteOffer updateOfferFor(const SuiteProduct &product, SuiteUpdates::State *state) const;
    QString targetAt(const QPoint &position) const;
    void suiteDownloadProgress(qint64 received, qint64 total);
    void suiteDownloadFinished(bool ok, const QString &error, const QString &file);

    SuiteApp *m_app;
    QWidget *m_page = nullptr;
    SuiteWrapLabel *m_greetingLabel = nullptr;
    SuiteWrapLabel *m_sentenceLabel = nullptr;
    QPushButton *m_nextTipButton = nullptr;
    QString m_tipKey;
    QString m_tipLink;
    bool m_tipChosen = false;
    QLabel *m_buildLabel = nullptr;
    QPushButton *m_updateAllButton = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_filterRow = nullptr;
    SuiteSectionLabel *m_programsHeading = nullptr;
    QButtonGroup *m_filterGroup = nullptr;
    QHash<QString, QPointer<QAbstractButton>> m_chips;
    SuiteScrollArea *m_tilesArea = nullptr;
    QWidget *m_programsBox = nullptr;
    QWidget *m_onlineSection = nullptr;
    SuiteSectionLabel *m_onlineHeading = nullptr;
    QWidget *m_onlineBox = nullptr;
    QList<QPointer<SuiteTile>> m_tiles;
    QFrame *m_side = nullptr;
    SuiteSectionLabel *m_recentHeading = nullptr;
    QScrollArea *m_recentArea = nullptr;
    QLabel *m_recentHint = nullptr;
    SuiteRecentPanel *m_recentPanel = nullptr;
    SuiteDropZone *m_dropZone = nullptr;
    QFrame *m_footer = nullptr;
    SuiteSectionLabel *m_footerHeading = nullptr;
    QHash<QString, QPushButton *> m_footerLinks;
    QLabel *m_languageLabel = nullptr;
    QComboBox *m_languageBox = nullptr;
    QPushButton *m_settingsLink = nullptr;
    QString m_currentFilter = QStringLiteral("all");
    QStringList m_openedUrls;
    QStringList m_launched;
    QStringList m_messages;
    QFrame *m_updateBar = nullptr;
    QLabel *m_updateBarText = nullptr;
    QPushButton *m_updateBarButton = nullptr;
    QPointer<SuiteDownload> m_suiteDownload;
    bool m_frameFitted = false;
    QMenuBar *m_menuBar = nullptr;
    QLabel *m_dropBar = nullptr;
    QStringList m_draggedFiles;
    QString m_dropLine;
};

// The application's main window once made, else null.
SuiteWindow *suiteWindowOf(const SuiteApp *app);
// The local files of the mime data's URLs in URL order; others are skipped.
QStringList droppedFiles(const QMimeData *mime);
// A flat push button with a copy of the parent's font at the pixel size.
QPushButton *footerLinkButton(QWidget *parent, const QString &objectName, int pixelSize);
// {"x", "y", "width", "height"}
QJsonObject rectToJson(const QRect &rect);
