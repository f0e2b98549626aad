// The window side of the suite as the application object sees it: the one SuiteWindow (made
// at the first showWindow, shown restored, deleted with the front end), the suite's dialog
// look and the program-choice dialogs over that window. In an automation run it also starts
// the automation bridge, which drives the window.
#pragma once

#include "apps/suite/app/suite_front_end.h"

#include <QPointer>

class SuiteWindow;

class SuiteWindowFrontEnd : public SuiteFrontEnd {
public:
    explicit SuiteWindowFrontEnd(SuiteApp *app);
    ~SuiteWindowFrontEnd() override;

    QWidget *window() const override;
    void showWindow() override;
    void reloadRecent() override;
    void prepareDialog(QWidget *dialog) override;
    bool askProgram(const QString &file, const QString &type, const QList<SuiteDropOption> &options,
                    const QString &preselected, bool offerNoAsk, QString *chosen, bool *noAsk) override;
    bool askPrograms(const QList<SuiteDropEntry> &entries, const QStringList &notOpenable,
                     QMap<QString, QString> *choices) override;

private:
    SuiteApp *m_app;
    QPointer<SuiteWindow> m_window;
};
