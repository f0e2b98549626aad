#include "apps/suite/ui/suite_recent_panel.h"

#include "platform/shell/reveal/reveal_file.h"

#include "apps/suite/app/suite_app.h"
#include "apps/suite/app/suite_recent.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrl>

SuiteRecentPanel::SuiteRecentPanel(SuiteApp *app, QObject *parent) : QObject(parent), m_app(app) {}

void SuiteRecentPanel::reload()
{
    const QString folder = m_app->dataDir();
    QList<SuiteRecentRow> rows;
    for (const SuiteRecentEntry &entry : loadRecentEntries(folder)) {
        SuiteRecentRow row;
        row.path = entry.path;
        row.ident = entry.ident;
        row.time = entry.time;
        for (const SuiteProduct &product : m_app->catalog().products) {
            if (!entry.ident.isEmpty() && product.ident == entry.ident) {
                row.program = product.id;
                row.programName = product.name;
                break;
            }
        }
        row.checked = true;
        row.missing = !QFileInfo::exists(entry.path);
        row.previewExists = QFileInfo::exists(thumbnailPath(folder, entry.path));
        rows.append(row);
    }
    m_rows = std::move(rows);
}

void SuiteRecentPanel::openEntry(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    const SuiteRecentRow row = m_rows[index];
    if (row.checked && row.missing)
        return;
    m_app->dropRouting({row.path}, row.program, false);
}

void SuiteRecentPanel::removeEntry(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    removeRecentEntry(m_app->dataDir(), m_rows[index].path);
    reload();
}

void SuiteRecentPanel::revealEntry(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    const QString path = m_rows[index].path;
    if (m_app->automation()) {
        m_revealed << path;
        return;
    }
    revealFile(path);
}

QJsonObject SuiteRecentPanel::automationState() const
{
    QJsonArray rows;
    for (const SuiteRecentRow &row : m_rows) {
        rows.append(QJsonObject{{QStringLiteral("path"), row.path},
                                {QStringLiteral("ident"), row.ident},
                                {QStringLiteral("program"), row.program},
                                {QStringLiteral("checked"), row.checked},
                                {QStringLiteral("missing"), row.missing},
                                {QStringLiteral("preview"), row.previewExists}});
    }
    return QJsonObject{{QStringLiteral("rows"), rows}, {QStringLiteral("revealed"), QJsonArray::fromStringList(m_revealed)}};
}
