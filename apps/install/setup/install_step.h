// One "install" step of a job: the downloaded archive is copied into a private folder, its
// size, checksum, layout, package signature, product identity and version are checked, the
// Microsoft runtime is brought up to date when needed, and Windows Installer runs silently.
// The private folder is removed on every path.
#pragma once

#include "apps/install/common/installer_table.h"
#include "apps/install/setup/setup_job.h"

#include <QJsonObject>

StepResult runInstallStep(int stepIndex, const InstallerInfo &installer, const QJsonObject &step,
                          const QString &logPrefix);

// The installed runtime's "Version" value, empty when it cannot be read.
QString installedVcRuntimeVersion();
// Whether the installed runtime is at least 14.44.35211.
bool vcRuntimeIsCurrent();
