// Fuzzes the suite's readers of handed-over data: the installed-programs fixture document
// and the hand-over message of a second start (the same bytes go to both). Besides memory
// errors it checks their promises: fixture records are stored under their installer id
// with a build above 0; a message gives no empty file or switch and never automation.
#include "apps/install/common/installer_table.h"
#include "apps/suite/app/installed_programs.h"
#include "apps/suite/app/start_request.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const SuiteInstalledPrograms programs = readProgramFixture(bytes, QStringLiteral("/fixture"), 0);
    for (auto it = programs.begin(); it != programs.end(); ++it) {
        if (it.key() != it->id || it->build <= 0 || !findInstaller(it->id) || it->version.isEmpty())
            std::abort();
    }
    const StartRequest request = parseInstanceMessage(QString::fromUtf8(bytes));
    if (request.automation || request.files.contains(QString()) || request.switches.contains(QString()))
        std::abort();
    return 0;
}
