// The document structuring comments of a program, read once before a document-mode run,
// and the paper table they refer to.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRectF>

#include <cstdint>
#include <optional>

namespace teskpdf {

// One medium: its name as written and its size in points (1 to 14400 each).
struct DscMedia {
    QByteArray name;
    double width = 0;
    double height = 0;
};

// One "%%Page:" section.
struct DscPage {
    std::int64_t start = 0;        // offset of the first byte of its "%%Page:" line
    QByteArray media;              // from %%PageMedia or %%PaperSize
    QRectF box;                    // from %%PageBoundingBox; null when not given
    std::int32_t orientation = -1; // 0 portrait, 1 landscape, -1 not given
};

struct DscState {
    QList<DscMedia> media;
    QByteArray defaultPageMedia;
    QRectF defaultPageBox;
    std::int32_t defaultPageOrientation = -1;
    QRectF documentBox;
    std::int32_t documentOrientation = -1;
    QList<DscPage> pages; // in text order, so their start offsets ascend

    // Index of the last page whose start is at or before the position; -1 when there is none.
    int pageIndexAt(std::int64_t position) const;
    // The medium of that name: an exact match in media, else one ignoring case, else the paper table.
    std::optional<DscMedia> findMedia(const QByteArray &name) const;
};

DscState scanDscComments(const QByteArray &text);
// llx lly urx ury as (llx, lly, width, height); null unless sane (see the implementation).
QRectF parseDscBox(const QByteArray &value);
std::optional<DscMedia> parseMediaEntry(const QByteArray &value);
// The medium's name and the text after it.
std::pair<QByteArray, QByteArray> dscMediaName(const QByteArray &value);
// 0 portrait, 1 landscape, -1 anything else.
int parseOrientation(const QByteArray &value);
void addPaperSizes(const QByteArray &value, QList<DscMedia> &list);

// The named paper of the built-in table (a0 to a6, letter, legal, tabloid, ledger, executive,
// statement), matched ignoring case.
std::optional<DscMedia> paperSizeByName(const QByteArray &name);
// Both sides from 1 to 14400 points.
bool isValidPageSize(double width, double height);

} // namespace teskpdf
