#include "apps/suite/ui/suite_window.h"

#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_installer.h"
#include "apps/suite/ui/suite_recent_panel.h"

#include <QDir>
#include <QJsonArray>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QJsonObject rectToJson(const QRect &rect)
{
    return QJsonObject{{QStringLiteral("x"), rect.x()},
                       {QStringLiteral("y"), rect.y()},
                       {QStringLiteral("width"), rect.width()},
                       {QStringLiteral("height"), rect.height()}};
}

} // namespace

SuiteWindow::SuiteWindow(SuiteApp *app)
    : QWidget(nullptr), m_app(app), m_tiles(new QVBoxLayout(this)), m_recent(new SuiteRecentPanel(app, this))
{
    setObjectName(QStringLiteral("SuiteWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tesk Suite 2027"));
    rebuildTiles();
    connect(app, &SuiteApp::catalogChanged, this, &SuiteWindow::rebuildTiles);
    connect(app, &SuiteApp::catalogChanged, m_recent, &SuiteRecentPanel::reload);
}

void SuiteWindow::rebuildTiles()
{
    while (QLayoutItem *item = m_tiles->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const SuiteProduct &product : m_app->catalog().products) {
        auto *button = new QPushButton(product.name, this);
        button->setObjectName(product.id);
        m_tiles->addWidget(button);
    }
}

void SuiteWindow::showRestored()
{
    const QSize size = m_app->screenSizeOverride();
    resize(size.isValid() ? size : QSize(1024, 768));
    show();
}

void SuiteWindow::reloadRecent()
{
    m_recent->reload();
}

bool SuiteWindow::setScroll(int value)
{
    m_scroll = value;
    return true;
}

bool SuiteWindow::setFilter(const QString &filter)
{
    static const QStringList names{QStringLiteral("all"), QStringLiteral("installed"), QStringLiteral("dok"),
                                   QStringLiteral("bild"), QStringLiteral("online")};
    if (!names.contains(filter))
        return false;
    m_filter = filter;
    return true;
}

bool SuiteWindow::focusTile(const QString &)
{
    return false;
}

bool SuiteWindow::activate(const QString &, const QString &)
{
    return false;
}

void SuiteWindow::showDropTargets(const QStringList &, const QString &, bool) {}

void SuiteWindow::dropFiles(const QStringList &files, const QString &productId, bool alt, const QJsonObject &answers)
{
    m_app->setDropAnswers(answers);
    m_app->dropRouting(files, productId, alt);
}

void SuiteWindow::nextTip() {}

void SuiteWindow::openTipLink() {}

QJsonObject SuiteWindow::automationState() const
{
    QJsonObject window = rectToJson(geometry());
    window.insert(QStringLiteral("frame"), rectToJson(frameGeometry()));
    window.insert(QStringLiteral("minimumWidth"), minimumWidth());
    window.insert(QStringLiteral("minimumHeight"), minimumHeight());
    window.insert(QStringLiteral("visible"), isVisible());
    window.insert(QStringLiteral("minimized"), isMinimized());
    window.insert(QStringLiteral("maximized"), isMaximized());
    window.insert(QStringLiteral("title"), windowTitle());

    QJsonObject programs;
    const SuiteInstalledPrograms &installed = m_app->installedPrograms();
    for (auto it = installed.begin(); it != installed.end(); ++it) {
        programs.insert(it.key(), QJsonObject{{QStringLiteral("build"), it->build},
                                              {QStringLiteral("version"), it->version},
                                              {QStringLiteral("path"), QDir::toNativeSeparators(it->path)}});
    }
    return QJsonObject{
        {QStringLiteral("window"), window},
        {QStringLiteral("minimized"), isMinimized()},
        {QStringLiteral("windowVisible"), isVisible()},
        {QStringLiteral("running"), QJsonArray::fromStringList(m_app->runningPrograms())},
        {QStringLiteral("channel"), QJsonArray::fromStringList(m_app->channelLog())},
        {QStringLiteral("catalog"), m_app->catalog().builtIn ? QStringLiteral("builtIn") : QStringLiteral("server")},
        {QStringLiteral("catalogSource"), m_app->catalogSource()},
        {QStringLiteral("drop"), m_app->dropRecord()},
        {QStringLiteral("language"), m_app->language()},
        {QStringLiteral("installerBusy"), m_app->installer()->busy()},
        {QStringLiteral("updatesBusy"), m_app->updates()->isChecking()},
        {QStringLiteral("programs"), programs},
        {QStringLiteral("filter"), m_filter},
        {QStringLiteral("scroll"), m_scroll},
        {QStringLiteral("recent"), m_recent->automationState()},
    };
}
