// The card of one catalogue product in the suite window: icon, name, status dot and line,
// description and a row of buttons by the product's state; while the installer works on the
// product a progress display with a cancel button, after a failed job the failure text with a
// log link, during a drag a drop mark and a tag. Everything shown comes from one
// SuiteProgramEntry; clicks are reported with the product id and decided elsewhere. Texts are
// translated in context "SuiteTile".
//
// Icons come from the image cache, else from the resources, and are refreshed from the
// entry's http or https icon address (never in automation mode); a reply whose address no
// longer matches the tile, that fails, does not decode or passes 8 MiB changes nothing.
#pragma once

#include "apps/suite/ui/program_list.h"
#include "apps/suite/ui/suite_widgets.h"

#include <QFrame>
#include <QPointer>

class QLabel;
class QMenu;
class QNetworkReply;
class QPushButton;
class QToolButton;
class SuiteProgressBar;

class SuiteTile : public QFrame {
    Q_OBJECT
public:
    // The status dot: an 8 x 8 circle painted by `state`.
    class Dot : public QWidget {
    public:
        explicit Dot(QWidget *parent = nullptr);
        int state = SuiteDotState::Ring;

    protected:
        void paintEvent(QPaintEvent *event) override;
    };

    // Icon replies larger than this are aborted and ignored.
    static constexpr qint64 kMaxIconBytes = 8 * 1024 * 1024;

    explicit SuiteTile(QWidget *parent = nullptr);

    void setEntry(const SuiteProgramEntry &entry);
    const SuiteProgramEntry &entry() const { return m_entry; }
    // mark: "", "default", "can" or "dim"; an empty tag hides the tag label.
    void setDropMark(const QString &mark, bool over, const QString &tag);
    QString dropMark() const { return m_dropMark; }
    static void setIconCacheDir(const QString &folder);

    QWidget *firstFocusButton() const;
    bool isNameCut() const;
    QStringList buttonTexts() const;

    // Parts, for the window's automation and for tests.
    QPushButton *primaryButton() const { return m_primary; }
    QPushButton *updateButton() const { return m_update; }
    QPushButton *newsLink() const { return m_news; }
    QPushButton *infoLink() const { return m_info; }
    QPushButton *logLink() const { return m_log; }
    QToolButton *menuButton() const { return m_menuButton; }
    QToolButton *cancelButton() const { return m_cancel; }
    QMenu *menu() const { return m_menu; }
    QLabel *iconLabel() const { return m_icon; }
    SuiteElidedLabel *nameLabel() const { return m_name; }
    QLabel *statusLabel() const { return m_status; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *progressLabel() const { return m_progressLabel; }
    QLabel *dropTag() const { return m_dropTag; }
    SuiteProgressBar *progressBar() const { return m_progress; }
    Dot *dot() const { return m_dot; }
    QWidget *flowArea() const { return m_flow; }
    QWidget *progressArea() const { return m_progressArea; }
    QWidget *errorRow() const { return m_errorRow; }
    QWidget *buttonRow() const { return m_buttonRow; }
    QFrame *rule() const { return m_rule; }

signals:
    void primaryClicked(const QString &id);
    void updateClicked(const QString &id);
    void newsClicked(const QString &id);
    void infoClicked(const QString &id);
    void menuTriggered(const QString &id, int action);
    void logClicked(const QString &id);
    void cancelClicked(const QString &id);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyState();
    void retranslate();
    void fitUpdateButton();
    void placeRule();
    void placeDropTag();
    void loadIcon();
    void showImage(const QImage &image);

    SuiteProgramEntry m_entry;
    QString m_dropMark;
    QLabel *m_dropTag = nullptr;
    QLabel *m_icon;
    SuiteElidedLabel *m_name;
    Dot *m_dot;
    QLabel *m_status;
    QLabel *m_description;
    QWidget *m_buttonRow;
    QWidget *m_flow;
    QPushButton *m_primary;
    QPushButton *m_update;
    QPushButton *m_news;
    QPushButton *m_info;
    QToolButton *m_menuButton;
    QMenu *m_menu;
    QWidget *m_progressArea;
    QLabel *m_progressLabel;
    SuiteProgressBar *m_progress;
    QToolButton *m_cancel;
    QWidget *m_errorRow;
    QLabel *m_error;
    QPushButton *m_log;
    QFrame *m_rule;
};
