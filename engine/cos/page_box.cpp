/*
 * Resolves references at two levels, the box itself and each of its entries, and gives no box as
 * soon as one of them has the wrong kind.
 */
#include "engine/cos/page_box.h"

#include "engine/cos/pdi_document.h"

#include <algorithm>

namespace teskpdf {

std::optional<PageBox> pageBox(PdiDocument &document, const CosObj &page, const QByteArray &key)
{
    const CosObj box = document.resolve(document.inheritedAttr(page, key));
    if (box.kind != CosObj::Array || !box.arrayData || box.arrayData->size() < 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const CosObj value = document.resolve(box.arrayData->at(i));
        if (value.kind != CosObj::Integer && value.kind != CosObj::Real)
            return std::nullopt;
        v[i] = value.toDouble();
    }
    // Any two opposite corners will do: [612 792 0 0] comes out as 0, 0, 612, 792.
    return PageBox{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

} // namespace teskpdf
