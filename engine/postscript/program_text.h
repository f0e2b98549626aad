// A job's program text read from a mapping of its file: what the job has read is given back.
#pragma once

#include <QByteArray>

namespace teskpdf {

class MappedFile;

// While it lives, the scanner of this thread gives back, each time it has read a few MiB
// further, the pages of `file` that lie behind its read position (see MappedFile::dropPages:
// reading them again still works). One at a time per thread; `file` must outlive it.
class ProgramTextPages {
public:
    explicit ProgramTextPages(const MappedFile &file);
    ~ProgramTextPages();
    ProgramTextPages(const ProgramTextPages &) = delete;
    ProgramTextPages &operator=(const ProgramTextPages &) = delete;
};

// How far a pass over the text goes between two give-backs.
constexpr qsizetype kProgramTextStep = qsizetype(4) << 20;

// For passes over the text besides the scanner (comment scans, indexes): when `text` lies in
// this thread's mapped program file, gives back the pages inside [from, to) of it. A pass that
// calls this every kProgramTextStep bytes keeps only that much of a large file resident.
void programTextGiveBack(const QByteArray &text, qsizetype from, qsizetype to);

// text.indexOf(needle, from), the same result, searching a mapped program text (see above)
// kProgramTextStep bytes at a time and giving back what it has searched.
qsizetype indexOfGivingBack(const QByteArray &text, QByteArrayView needle, qsizetype from = 0);

} // namespace teskpdf
