// Whether a process still exists.
#pragma once

#include <QtGlobal>

namespace teskplatform {

// True when a process with this id exists, including one of another user that may not be
// signalled. A pid that is not a positive process id (0, negative, too large) reads as gone:
// it never reaches kill() as a group or as "every process". A child that ended but was not
// reaped still exists.
bool processAlive(qint64 pid);

} // namespace teskplatform
