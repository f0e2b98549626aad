#include "engine/pdf/pdf_engine.h"

#include "engine/cos/pdf_encryptor.h"
#include "engine/pdf/option_list.h"
#include "engine/resources/pdf_font.h"
#include "engine/resources/pdf_image.h"

#include <QFile>
#include <QFileInfo>

namespace teskpdf {

PdfEngine::PdfEngine() = default;

PdfEngine::~PdfEngine()
{
    // Each record has one owner, so a page still open is freed exactly once.
    openContents.clear();
    fonts.clear();
    images.clear();
    patternContents.clear();
    pdiDocuments.clear();
    // The remaining members go in reverse order of declaration; output is the last of them
    // and removes the file of an unfinished document.
}

void PdfEngine::checkScope(std::initializer_list<int> allowed, const char *functionName) const
{
    const int innermost = scopeStack.last();
    for (int scope : allowed) {
        if (scope == innermost)
            return;
    }
    throwPdfException(PdfErrScope, QStringLiteral("Function %1() must not be called in '%2' scope")
                                       .arg(QLatin1String(functionName), scopeName(innermost)));
}

void PdfEngine::requireDocument() const
{
    if (scopeStack.last() == ScopeObject)
        throwPdfException(PdfErrScope, QStringLiteral("No document open"));
}

QByteArray PdfEngine::pdfVersion() const
{
    return output.version();
}

bool PdfEngine::isPdf20() const
{
    return output.version().toDouble() >= 2.0;
}

void PdfEngine::setLastError(const char *functionName, const PdfException &error)
{
    lastError.code = error.code;
    lastError.message = error.message;
    lastError.apiName = QString::fromLatin1(functionName);
}

PdfContent &PdfEngine::currentContent()
{
    if (openContents.empty())
        throwPdfException(PdfErrScope, QStringLiteral("No page, template or pattern open"));
    return *openContents.back();
}

std::int64_t PdfEngine::openContentBytes() const
{
    std::int64_t bytes = 0;
    for (const std::unique_ptr<PdfContent> &content : openContents)
        // What the content holds, and a quarter of what it deflated: deflate shrinks repeated
        // drawing almost without bound, and a page painted on forever must still reach the
        // budget long before its content's size does harm elsewhere.
        bytes += content->heldBytes() + content->deflatedInputBytes() / 4;
    return bytes;
}

QString PdfEngine::documentTitle() const
{
    const QString base = QFileInfo(outputFileName).completeBaseName();
    return base.isEmpty() ? QStringLiteral("Untitled") : base;
}

CosObj PdfEngine::associatedFiles(OptionList &options, const char *apiName) const
{
    if (!options.hasOption(QStringLiteral("associatedfiles")))
        return CosObj();
    QList<CosObj> refs;
    const QList<double> handles = options.getNumberList(QStringLiteral("associatedfiles"), {});
    for (double value : handles) {
        const qint64 handle = CosObj(value).toInteger(); // truncated toward zero, clamped
        if (handle < 0 || handle >= assets.size()) {
            throwPdfException(PdfErrOptionContext,
                              QStringLiteral("%1: associatedfiles contains the unknown asset handle %2")
                                  .arg(QLatin1String(apiName), QString::number(handle)));
        }
        refs.append(CosObj::makeRef(assets.at(handle).fileSpecObjNum));
    }
    return CosObj(refs);
}

// ---- Virtual files ----------------------------------------------------------------------

void PdfEngine::create_pvf(const QString &fileName, const QByteArray &data, const QString &options)
{
    // No key is read, so every key given is reported as not evaluated.
    OptionList list(options);
    if (pvf.contains(fileName))
        throwPdfException(PdfErrOptionContext, QStringLiteral("PVF file '%1' already exists").arg(fileName));
    pvf.insert(fileName, data);
}

int PdfEngine::delete_pvf(const QString &fileName)
{
    pvf.remove(fileName);
    return 1;
}

QByteArray PdfEngine::readFile(const QString &name, const char *apiName) const
{
    const auto found = pvf.constFind(name);
    if (found != pvf.constEnd())
        return found.value();
    const QFileInfo info(name);
    if (name.isEmpty() || !info.exists()) {
        throwPdfException(PdfErrInputMissing,
                          QStringLiteral("Couldn't find file '%1' in %2()").arg(name, QLatin1String(apiName)));
    }
    QFile file(name);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        throwPdfException(PdfErrInputRead,
                          QStringLiteral("Couldn't open file '%1' in %2()").arg(name, QLatin1String(apiName)));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throwPdfException(PdfErrInputRead,
                          QStringLiteral("Couldn't open file '%1' in %2()").arg(name, QLatin1String(apiName)));
    }
    return bytes;
}

// ---- Tag option -------------------------------------------------------------------------

TagScope::TagScope(PdfEngine &engine, OptionList &options, bool immediate) : engine(engine)
{
    if (!options.hasOption(QStringLiteral("tag")))
        return;
    OptionList nested(options.getRawString(QStringLiteral("tag"), QString()));
    const QString tagName = nested.getString(QStringLiteral("tagname"), QString());
    if (tagName.isEmpty())
        throwPdfException(PdfErrOptionValue, QStringLiteral("Option tag requires a tagname"));
    QString itemOptions;
    for (const QString &key : nested.keys()) {
        if (key == QLatin1String("tagname"))
            continue;
        nested.hasOption(key); // marks the key as evaluated
        itemOptions += key + QLatin1Char('=') + nested.bracedValue(key) + QLatin1Char(' ');
    }
    item = engine.begin_item(tagName, itemOptions, immediate);
}

TagScope::~TagScope()
{
    if (item < 0)
        return;
    try {
        engine.closeItem(item);
    } catch (...) {
        // The placing call may already be leaving by an exception; a second one must not escape
        // a destructor, whatever its kind.
    }
}

} // namespace teskpdf
