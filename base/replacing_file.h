// Writing an output file so that nothing is lost: the bytes go to a new file beside the target,
// which replaces the target only when the writer commits.
#pragma once

#include <QFile>
#include <QString>

namespace tesk {

// A file written as a new unnamed file in the target's folder (O_TMPFILE; where the file system
// has none, under a new, exclusively created name there), named and renamed over the target by
// commit() (a target that is not there gets the file's first name at once), with the old file's
// permissions (a new file gets 0666 less the umask). A process killed before the commit
// (SIGKILL too) leaves no new file behind: until then an old file stays as it was, and a target
// that did not exist is not created. A failed, cancelled or destroyed writer removes its new
// file, and so does SIGTERM or SIGINT once removeFilesOnTerminationSignals() is installed. Two
// writers of one target never mix their bytes: the last commit wins with a whole file.
//
// A symbolic link is followed and its target replaced. A target that exists and is no regular
// file (a device such as /dev/null, a pipe) is opened and written in place: it is never
// unlinked, renamed over or replaced.
class ReplacingFile : public QFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile() override;
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // Opens the new file (or the device) for writing; empty on success, else the reason.
    QString begin(const QString &target);
    // Flushes and closes; renames the new file over the target. False, with the new file
    // removed and the target untouched, when writing or renaming failed (see errorText).
    bool commit();
    // Closes and removes the new file; the target stays as it was. Does nothing when nothing
    // is being written.
    void cancel();

    // The file that commit() replaces (a link's target), as given to begin().
    QString target() const { return m_target; }
    bool writesInPlace() const { return m_inPlace; }
    QString errorText() const { return m_error; }
    // Why the last write or flush failed, as the system said it ("File too large", "No space
    // left on device"), also where Qt's own text has no reason.
    QString writeErrorText() const;

protected:
    qint64 writeData(const char *data, qint64 length) override;

private:
    QString m_target;
    QString m_temporary;    // empty when writing in place, into an unnamed file, or when nothing is open
    bool m_unnamed = false; // the new file has no name until commit() gives it one
    QString m_error;
    bool m_inPlace = false;
    int m_writeErrno = 0; // of the first write that failed
};

// One call writes `bytes` through a ReplacingFile; empty on success, else the reason.
QString replaceFileContents(const QString &target, const QByteArray &bytes);

// Files that SIGTERM and SIGINT remove before the process ends (with the signal's own status):
// the unfinished outputs and the temporary files of a job. At most 32 at a time, paths below
// 4096 bytes; a file beyond that is not registered (false).
bool removeOnTerminationSignal(const QString &path);
// Creates `path` exclusively (mode 0600, close-on-exec), listed for removal on SIGTERM and
// SIGINT before it exists; the descriptor, or -1 with errno (and the listing withdrawn).
int createListedFile(const QString &path);
// Forgets a path given to removeOnTerminationSignal (the file was renamed or removed).
void keepOnTerminationSignal(const QString &path);
// Installs the handlers for SIGTERM and SIGINT (once per process).
void removeFilesOnTerminationSignals();

} // namespace tesk
