// Form XObjects whose content is drawn through the engine's own drawing calls, written once
// and placed any number of times.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/cos_format.h"

#include <cstring>

namespace teskpdf {

// Opens a form by pushing a fresh content and a template scope together; endFormXObject pops both,
// so the two calls must pair up, and forms may nest because template scope is accepted here too.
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
    // Tested only after both stacks are popped, so an empty form still restores the enclosing
    // content and scope. It writes no object and takes no handle; placeFormXObject throws on the
    // -1, so callers must test for it first.
    if (form->data.isEmpty())
        return -1;
    CosDict dict;
    dict.insert("Type", CosObj::fromName("XObject"));
    dict.insert("Subtype", CosObj::fromName("Form"));
    dict.insert("BBox", form->pageEntries.value("BBox"));
    dict.insert("Resources", writePageResources(*form));
    formObjNums.append(output.writeStreamObj(std::move(dict), std::move(form->data), true));
    // The handle is the index in formObjNums, not the PDF object number: the first form written
    // gets 0, the next 1.
    return int(formObjNums.size() - 1);
}

void PdfEngine::placeFormXObject(int form, const PdfMatrix &matrix)
{
    checkScope({ScopePage, ScopeTemplate, ScopePattern}, "placeFormXObject");
    if (form < 0 || form >= formObjNums.size())
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid form handle %1").arg(form));
    PdfContent &content = currentContent();
    // The q and Q pair confines the cm matrix to this placement; without it, everything drawn
    // later would be transformed as well.
    content.writeOp("q");
    if (!matrix.isIdentity())
        content.writeOp({matrix.a, matrix.b, matrix.c, matrix.d, matrix.e, matrix.f}, "cm");
    drawFormXObject(form);
    content.writeOp("Q");
}

const QByteArray &PdfEngine::checkedFormResourceName(int form)
{
    checkScope({ScopePage, ScopeTemplate, ScopePattern}, "drawFormXObject");
    // The range check must come before formObjNums is indexed below.
    if (form < 0 || form >= formObjNums.size())
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid form handle %1").arg(form));
    return currentContent().formName(form, kFormResourceBase + form, formObjNums[form]);
}

void PdfEngine::writeFormLines(QByteArrayView lines)
{
    checkScope({ScopePage, ScopeTemplate, ScopePattern}, "drawFormXObject");
    currentContent().writeOp(lines);
}

void PdfEngine::drawFormXObject(int form)
{
    const QByteArray &name = formResourceName(form);
    // "/" + name + " Do" without a temporary where the name is short, as they are.
    char line[64];
    // One byte for the slash and three for " Do": a name of 4 bytes gives 8, and names up to 60
    // bytes fit in the 64-byte buffer. No terminator is counted, since the view carries the
    // length.
    const qsizetype length = 1 + name.size() + 3;
    if (length > qsizetype(sizeof line)) {
        writeFormLines(QByteArray('/' + name + " Do"));
        return;
    }
    line[0] = '/';
    std::memcpy(line + 1, name.constData(), size_t(name.size()));
    std::memcpy(line + 1 + name.size(), " Do", 3);
    writeFormLines(QByteArrayView(line, length));
}

} // namespace teskpdf
