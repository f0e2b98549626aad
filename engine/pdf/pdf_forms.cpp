// Form XObjects whose content is drawn through the engine's own drawing calls, written once
// and placed any number of times.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/cos_format.h"

#include <cstring>

namespace teskpdf {

namespace {

// Resource keys of the forms in a content's XObject names, apart from images and placed pages.
constexpr qint32 kFormResourceBase = 0x40000000;

} // namespace

void PdfEngine::beginFormXObject(double x1, double y1, double x2, double y2)
{
    checkScope({ScopePage, ScopeTemplate, ScopePattern}, "beginFormXObject");
    auto form = std::make_unique<PdfContent>();
    form->kind = 1;
    form->pageEntries.insert("BBox", rectObj(x1, y1, x2, y2));
    openContents.push_back(std::move(form));
    scopeStack.append(ScopeTemplate);
}

int PdfEngine::endFormXObject()
{
    checkScope({ScopeTemplate}, "endFormXObject");
    std::unique_ptr<PdfContent> form = std::move(openContents.back());
    openContents.pop_back();
    scopeStack.removeLast();
    if (form->data.isEmpty())
        return -1;
    CosDict dict;
    dict.insert("Type", CosObj::fromName("XObject"));
    dict.insert("Subtype", CosObj::fromName("Form"));
    dict.insert("BBox", form->pageEntries.value("BBox"));
    dict.insert("Resources", writePageResources(*form));
    formObjNums.append(output.writeStreamObj(std::move(dict), std::move(form->data), true));
    return int(formObjNums.size() - 1);
}

void PdfEngine::placeFormXObject(int form, const PdfMatrix &matrix)
{
    checkScope({ScopePage, ScopeTemplate, ScopePattern}, "placeFormXObject");
    if (form < 0 || form >= formObjNums.size())
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid form handle %1").arg(form));
    PdfContent &content = currentContent();
    content.writeOp("q");
    if (!matrix.isIdentity())
        content.writeOp({matrix.a, matrix.b, matrix.c, matrix.d, matrix.e, matrix.f}, "cm");
    drawFormXObject(form);
    content.writeOp("Q");
}

void PdfEngine::drawFormXObject(int form, QByteArrayView lineBefore)
{
    checkScope({ScopePage, ScopeTemplate, ScopePattern}, "drawFormXObject");
    if (form < 0 || form >= formObjNums.size())
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid form handle %1").arg(form));
    PdfContent &content = currentContent();
    const QByteArray &name = content.formName(form, kFormResourceBase + form, formObjNums[form]);
    // The line before, "/" + name + " Do", in one append without a temporary: this is written
    // once per glyph of outlined text.
    char line[128];
    const qsizetype before = lineBefore.isEmpty() ? 0 : lineBefore.size() + 1;
    const qsizetype length = before + 1 + name.size() + 3;
    if (length > qsizetype(sizeof line)) {
        QByteArray text;
        if (before > 0)
            text = lineBefore.toByteArray() + '\n';
        content.writeOp(text + '/' + name + " Do");
        return;
    }
    char *out = line;
    if (before > 0) {
        std::memcpy(out, lineBefore.data(), size_t(lineBefore.size()));
        out += lineBefore.size();
        *out++ = '\n';
    }
    *out++ = '/';
    std::memcpy(out, name.constData(), size_t(name.size()));
    out += name.size();
    std::memcpy(out, " Do", 3);
    content.writeOp(QByteArrayView(line, length));
}

} // namespace teskpdf
