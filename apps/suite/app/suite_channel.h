// The suite channel: the local socket on which the maker's programs tell the suite, one
// line each, that an instance of them started ("start PROGRAM NUMBER") or quit ("quit ...").
// The name is per user and login session, so programs reach only their own user's suite.
#pragma once

#include <QString>
#include <QtGlobal>

class QLocalServer;

struct SuiteChannelEvent {
    QString event;   // "start" or "quit"
    QString program; // any word without blanks
    qint64 number = 0;
};

// TESK_SUITE_CHANNEL (trimmed) in automation when set; else "tesk-suite-v12-", 16 hex digits
// of the SHA-1 of USERDOMAIN "\" user name, "-" and the session number in hex, and in
// automation then "-automation-" and the process id.
QString channelName();
// Where the channel's socket stands: in automation the name as given (a bare name in the
// temporary folder); else channelName() in the user's private folder
// (teskplatform::userTempPath), so that no other user can take the name first. Empty when
// that folder cannot be used.
QString channelPath();
// True for a trimmed line of exactly three blank-separated parts: "start" or "quit", a
// program word and a decimal 64-bit number (sign allowed). Fills `event` when given.
bool parseChannelLine(const QString &line, SuiteChannelEvent *event);
// Writes `line` and a line feed to the channel's server within `budgetMs`; true when all of
// it was written. A server of another user gets nothing (false). Uses only objects of its
// own, so any thread may call it.
bool sendChannelLine(const QString &line, int budgetMs);
// Listens on `name` for the same user only. Something else standing at the name (a live
// server, a file that is no socket of this user) is left alone and the listen fails; only a
// stale socket of this user is removed first. Gives false with `error` set on failure.
bool listenUserOnly(QLocalServer *server, const QString &name, QString *error);
