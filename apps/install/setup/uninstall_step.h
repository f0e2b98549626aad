// One "uninstall" step of a job: every installed product of the installer's upgrade code and
// of major version 12 is removed silently, one log file per product.
#pragma once

#include "apps/install/common/installer_table.h"
#include "apps/install/setup/setup_job.h"

StepResult runUninstallStep(int stepIndex, const InstallerInfo &installer, const QString &logPrefix);
