#include "apps/suite/ui/suite_look.h"

#include <QDialog>
#include <QRegularExpression>
#include <QVariant>

void showAndRaise(QWidget *widget)
{
    if (!widget)
        return;
    if (widget->isMinimized()) {
        widget->setWindowState((widget->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    widget->show();
    widget->raise();
    widget->activateWindow();
}

void prepareSuiteDialog(QDialog *dialog)
{
    if (!dialog)
        return;
    dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                           | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    dialog->setProperty("CAPTION", dialog->windowTitle());
}

QSize parseScreenSize(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{2,5})\\s*[xX*]\\s*(\\d{2,5})\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return QSize();
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}
