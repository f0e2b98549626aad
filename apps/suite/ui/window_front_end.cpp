/*
 * Connects the application object to the widget side: the factory hands its caller an owned object
 * that forwards requests to the one window, the shared dialog look or the program-choice dialogs.
 * The window is made on demand, so until then a reload is dropped and the choice dialogs get a
 * null parent.
 */
#include "apps/suite/ui/window_front_end.h"

#include "apps/suite/app/suite_app.h"
#include "apps/suite/ui/suite_bridge.h"
#include "apps/suite/ui/suite_drop_dialogs.h"
#include "apps/suite/ui/suite_look.h"
#include "apps/suite/ui/suite_window.h"

std::unique_ptr<SuiteFrontEnd> createSuiteFrontEnd(SuiteApp *app)
{
    return std::make_unique<SuiteWindowFrontEnd>(app);
}

SuiteWindowFrontEnd::SuiteWindowFrontEnd(SuiteApp *app) : m_app(app)
{
    // Null outside automation; otherwise a child of the application object.
    SuiteBridge::create(app);
}

SuiteWindowFrontEnd::~SuiteWindowFrontEnd()
{
    // The QPointer clears itself when the window is destroyed elsewhere, so this deletes a live
    // window or null, which does nothing.
    delete m_window.data();
}

QWidget *SuiteWindowFrontEnd::window() const
{
    return m_window.data();
}

void SuiteWindowFrontEnd::showWindow()
{
    if (m_window) {
        showAndRaise(m_window);
        return;
    }
    // The pointer stays null while the constructor runs and is set before the first show, so code
    // reached from that show already finds the window.
    m_window = new SuiteWindow(m_app);
    m_window->showRestored();
}

void SuiteWindowFrontEnd::reloadRecent()
{
    if (m_window)
        m_window->reloadRecent();
}

void SuiteWindowFrontEnd::prepareDialog(QWidget *dialog)
{
    prepareSuiteDialog(dialog);
}

bool SuiteWindowFrontEnd::askProgram(const QString &file, const QString &type, const QList<SuiteDropOption> &options,
                                     const QString &preselected, bool offerNoAsk, QString *chosen, bool *noAsk)
{
    return SuiteDropDialogs::askProgram(m_window, file, type, options, preselected, offerNoAsk, chosen, noAsk);
}

bool SuiteWindowFrontEnd::askPrograms(const QList<SuiteDropEntry> &entries, const QStringList &notOpenable,
                                      QMap<QString, QString> *choices)
{
    return SuiteDropDialogs::askPrograms(m_window, entries, notOpenable, choices);
}
