// Drawing: graphics-state stack, transformations, paths, line settings and extended graphics
// states. Each call writes its operator only when the value differs from the one in force.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/cos_format.h"
#include "engine/pdf/option_list.h"

#include <QLocale>
#include <QPainterPath>

#include <cmath>

namespace teskpdf {

namespace {

// Scopes in which content is drawn.
constexpr std::initializer_list<int> drawingScopes = {ScopePage, ScopeTemplate, ScopePattern, ScopeGlyph};

// a != b, with a NaN always counting as different.
bool differs(double a, double b)
{
    return !(a == b);
}

} // namespace

// Copies the top state, so later changes affect the copy only. A transformation still pending is
// written by writeOp in front of "q" and thus belongs to the outer state, which already has it in
// its ctm.
void PdfEngine::save()
{
    checkScope(drawingScopes, "save");
    PdfContent &content = currentContent();
    content.states.append(content.currentState());
    content.writeOp("q");
}

void PdfEngine::restore()
{
    checkScope(drawingScopes, "restore");
    PdfContent &content = currentContent();
    // The lowest state is the initial one of the content and must stay, since currentState()
    // relies on a non-empty stack. One save makes the size 2, the least that can be undone.
    if (content.states.size() < 2)
        throwPdfException(PdfErrMissing, QStringLiteral("restore() without matching save()"));
    // Dropping the state brings back all tracked values at once, matching what "Q" does in the
    // viewer. Later calls therefore compare against the values in force again.
    content.states.removeLast();
    content.writeOp("Q");
}

// Writes nothing itself. The matrix enters ctm at once and is gathered in pendingMatrix until the
// next operator. Two shifts by 10 in x become one "cm" with 20, and a shift by 10 followed by one
// by -10 leaves the identity, for which no line is written.
void PdfEngine::concat(double a, double b, double c, double d, double e, double f)
{
    PdfContent &content = currentContent();
    const PdfMatrix m{a, b, c, d, e, f};
    content.currentState().ctm = content.currentState().ctm.concat(m);
    content.pendingMatrix = content.pendingMatrix.concat(m);
    content.pendingMatrixSet = true;
}

void PdfEngine::moveto(double x, double y)
{
    checkScope({ScopePage, ScopeTemplate, ScopePattern, ScopeGlyph, ScopePath}, "moveto");
    currentContent().moveTo(x, y);
    // Further subpaths do not push the scope again: fill, stroke and clip remove one ScopePath
    // only, and a second one would keep the path open.
    if (scopeStack.last() != ScopePath)
        scopeStack.append(ScopePath);
}

void PdfEngine::lineto(double x, double y)
{
    checkScope({ScopePath}, "lineto");
    currentContent().lineTo(x, y);
}

void PdfEngine::curveto(double x1, double y1, double x2, double y2, double x3, double y3)
{
    checkScope({ScopePath}, "curveto");
    currentContent().curveTo(x1, y1, x2, y2, x3, y3);
}

// Adds a whole QPainterPath as if moveto, lineto and curveto had been called for its elements, but
// with one scope check. It may start a path or continue an open one.
void PdfEngine::appendPath(const QPainterPath &path)
{
    checkScope({ScopePage, ScopeTemplate, ScopePattern, ScopeGlyph, ScopePath}, "moveto");
    // An empty path must not enter the path scope, as there would be no path for the closing
    // operator.
    if (path.elementCount() == 0)
        return;
    currentContent().appendPath(path);
    if (scopeStack.last() != ScopePath)
        scopeStack.append(ScopePath);
}

// Fills with the rule kept in the state: "f*" for even-odd, "f" for nonzero winding. The operator
// consumes the path, so the scope falls back to the enclosing one and another stroke or clip needs
// a new moveto.
void PdfEngine::fill()
{
    checkScope({ScopePath}, "fill");
    PdfContent &content = currentContent();
    content.writeOp(content.currentState().evenOdd ? "f*" : "f");
    if (scopeStack.last() == ScopePath)
        scopeStack.removeLast();
}

void PdfEngine::stroke()
{
    checkScope({ScopePath}, "stroke");
    currentContent().writeOp("S");
    if (scopeStack.last() == ScopePath)
        scopeStack.removeLast();
}

void PdfEngine::clip()
{
    checkScope({ScopePath}, "clip");
    PdfContent &content = currentContent();
    // "W" only marks the path for clipping and takes effect with the next path-painting operator.
    // "n" is that operator and ends the path without painting it.
    content.writeOp(content.currentState().evenOdd ? "W* n" : "W n");
    if (scopeStack.last() == ScopePath)
        scopeStack.removeLast();
}

void PdfEngine::setlinewidth(double width)
{
    // Written as a negation so that NaN is refused along with zero and negative widths.
    if (!(width > 0)) {
        throwPdfException(
            PdfErrOptionContext,
            QStringLiteral("Illegal line width %1").arg(QString::number(width, 'g', QLocale::FloatingPointShortest)));
    }
    PdfContent &content = currentContent();
    // The tracked width is what the viewer already uses, so repeating it would only lengthen the
    // content. The state is updated together with the operator; if the two drift apart, later
    // calls skip lines that are needed.
    if (width == content.currentState().lineWidth)
        return;
    content.currentState().lineWidth = width;
    content.writeOp({width}, "w");
}

void PdfEngine::set_graphics_option(const QString &optionText)
{
    OptionList options(optionText);
    setGraphicsOptions(options);
}

// Applies the options in the fixed order of the code, not in the order of the list. Only options
// that are present are touched, and most write an operator only on a change.
void PdfEngine::setGraphicsOptions(OptionList &options)
{
    PdfContent &content = currentContent();
    // The state is looked up again after every step: a colour may add resources, and gstate
    // replaces key maps, but neither adds a state; the reference stays valid.
    PdfGraphicsState &state = content.currentState();

    if (options.hasOption(QStringLiteral("linewidth"))) {
        const double width = options.getFloat(QStringLiteral("linewidth"), 0);
        if (differs(width, state.lineWidth)) {
            state.lineWidth = width;
            content.writeOp({width}, "w");
        }
    }
    if (options.hasOption(QStringLiteral("linecap")))
        writeLineCap(content, options.getInt(QStringLiteral("linecap"), 0));
    if (options.hasOption(QStringLiteral("linejoin")))
        writeLineJoin(content, options.getInt(QStringLiteral("linejoin"), 0));
    if (options.hasOption(QStringLiteral("miterlimit")))
        writeMiterLimit(content, options.getFloat(QStringLiteral("miterlimit"), 0));
    if (options.hasOption(QStringLiteral("flatness"))) {
        const double flatness = options.getFloat(QStringLiteral("flatness"), 0);
        // The initial -1 lets even flatness 0 write its first "i"; a second 0 then writes nothing.
        if (differs(flatness, state.flatness)) {
            state.flatness = flatness;
            content.writeOp({flatness}, "i");
        }
    }
    if (options.hasOption(QStringLiteral("dasharray"))) {
        const QList<double> dashes = options.getNumberList(QStringLiteral("dasharray"));
        // The phase is read only together with a dash array and counts as 0 when it is missing.
        writeDash(content, dashes, options.getFloat(QStringLiteral("dashphase"), 0));
    }
    if (options.hasOption(QStringLiteral("fillcolor")))
        applyColor(parseColor(options.getRawString(QStringLiteral("fillcolor")), *this), true);
    if (options.hasOption(QStringLiteral("strokecolor")))
        applyColor(parseColor(options.getRawString(QStringLiteral("strokecolor")), *this), false);
    // The fill rule has no operator of its own in PDF. It is remembered here and picks the
    // operator form in fill and clip.
    if (options.hasOption(QStringLiteral("fillrule"))) {
        const QString rule = options.getKeyword(QStringLiteral("fillrule"), QStringLiteral("winding"),
                                                {QStringLiteral("winding"), QStringLiteral("evenodd")});
        content.currentState().evenOdd = rule == QLatin1String("evenodd");
    }
    // Comes last, so a "gs" written here takes effect after the single settings of the same list.
    // A value of -1 is refused by set_gstate as an invalid handle.
    if (options.hasOption(QStringLiteral("gstate")))
        set_gstate(options.getInt(QStringLiteral("gstate"), -1));
}

void PdfEngine::writeLineCap(PdfContent &content, int cap)
{
    PdfGraphicsState &state = content.currentState();
    if (cap != state.lineCap) {
        state.lineCap = cap;
        content.writeOp(QByteArray::number(cap) + " J");
    }
}

void PdfEngine::writeLineJoin(PdfContent &content, int join)
{
    PdfGraphicsState &state = content.currentState();
    if (join != state.lineJoin) {
        state.lineJoin = join;
        content.writeOp(QByteArray::number(join) + " j");
    }
}

void PdfEngine::writeMiterLimit(PdfContent &content, double limit)
{
    PdfGraphicsState &state = content.currentState();
    if (differs(limit, state.miterLimit)) {
        state.miterLimit = limit;
        content.writeOp({limit}, "M");
    }
}

// Writes the "d" operator when the array or the phase changes. Dashes 3 and 2 with phase 1 give
// "[3 2] 1 d". The caller has to pass finite numbers, as setDash ensures.
void PdfEngine::writeDash(PdfContent &content, const QList<double> &dashes, double phase)
{
    PdfGraphicsState &state = content.currentState();
    // The sizes are compared first, so the loop never reads past the shorter array, and it stops
    // at the first difference.
    bool changed = dashes.size() != state.dashArray.size() || differs(phase, state.dashPhase);
    for (qsizetype i = 0; !changed && i < dashes.size(); ++i)
        changed = differs(dashes[i], state.dashArray[i]);
    if (!changed)
        return;
    state.dashArray = dashes;
    state.dashPhase = phase;
    QByteArray line = "[";
    // A dash array whose lengths are all zero is not valid PDF, so a single 0 is written as the
    // empty array, which means a solid line.
    const bool solid = dashes.isEmpty() || (dashes.size() == 1 && dashes[0] == 0);
    for (qsizetype i = 0; !solid && i < dashes.size(); ++i) {
        if (i > 0)
            line += ' ';
        appendNumber(dashes[i], line);
    }
    line += "] ";
    appendNumber(phase, line);
    line += " d";
    content.writeOp(line);
}

void PdfEngine::setFillRule(bool evenOdd)
{
    currentContent().currentState().evenOdd = evenOdd;
}

// The direct counterpart of the linecap, linejoin and miterlimit options, without building and
// parsing an option text. It goes through the same helpers, so both ways share one tracked state.
void PdfEngine::setLineStyle(int cap, int join, double miterLimit)
{
    PdfContent &content = currentContent();
    writeLineCap(content, cap);
    writeLineJoin(content, join);
    // NaN always counts as different, so without this test it would reach the content as an
    // operand.
    if (!std::isfinite(miterLimit))
        throwPdfException(PdfErrOptionValue, QStringLiteral("Illegal float value for option 'miterlimit'"));
    writeMiterLimit(content, miterLimit);
}

void PdfEngine::setDash(const QList<double> &dashes, double phase)
{
    PdfContent &content = currentContent();
    // Array and phase are tested before writeDash runs, so a refused call leaves both the tracked
    // state and the content as they were.
    for (const double value : dashes)
        if (!std::isfinite(value))
            throwPdfException(PdfErrOptionValue, QStringLiteral("Illegal number in list option 'dasharray'"));
    if (!std::isfinite(phase))
        throwPdfException(PdfErrOptionValue, QStringLiteral("Illegal float value for option 'dashphase'"));
    writeDash(content, dashes, phase);
}

// Writes the ExtGState object straight away and returns its index in gstates as the handle. No
// content changes until set_gstate names that handle.
int PdfEngine::create_gstate(const QString &optionText)
{
    requireDocument();
    OptionList options(optionText);

    // PDF/A-1 forbids transparency, so the options are tested before anything is written. Missing
    // opacities count as 1: opacityfill=0.5 is refused, while opacityfill=1, blendmode=normal and
    // softmask=none pass.
    if (pdfaLevel.startsWith(QLatin1String("PDF/A-1"))) {
        const bool transparent =
            options.getFloat(QStringLiteral("opacityfill"), 1) < 1
            || options.getFloat(QStringLiteral("opacitystroke"), 1) < 1
            || (options.hasOption(QStringLiteral("softmask"))
                && options.getRawString(QStringLiteral("softmask")).trimmed().toLower() != QLatin1String("none"))
            || (options.hasOption(QStringLiteral("blendmode"))
                && options.getString(QStringLiteral("blendmode")).toLower() != QLatin1String("normal"));
        if (transparent) {
            throwPdfException(PdfErrConformance,
                              QStringLiteral("%1 does not allow transparency (create_gstate)").arg(pdfaLevel));
        }
    }

    // Only the options given become keys. "gs" leaves parameters without a key unchanged, so a
    // default written here would overwrite settings made by another graphics state.
    CosDict dict;
    dict.insert("Type", CosObj::fromName("ExtGState"));
    if (options.hasOption(QStringLiteral("blackpointcompensation"))) {
        const QString value = options.getKeyword(
            QStringLiteral("blackpointcompensation"), QStringLiteral("default"),
            {QStringLiteral("default"), QStringLiteral("on"), QStringLiteral("off")});
        dict.insert("UseBlackPtComp", CosObj::fromName(value == QLatin1String("on")    ? "ON"
                                                       : value == QLatin1String("off") ? "OFF"
                                                                                       : "Default"));
    }
    static const struct {
        const char *option;
        const char *key;
    } reals[] = {{"opacityfill", "ca"}, {"opacitystroke", "CA"}};
    // Lower-case "ca" is the fill opacity and upper-case "CA" the stroke opacity; "op" and "OP"
    // below are split the same way.
    for (const auto &entry : reals) {
        if (options.hasOption(QLatin1String(entry.option)))
            dict.insert(entry.key, CosObj(options.getFloat(QLatin1String(entry.option), 1)));
    }
    if (options.hasOption(QStringLiteral("blendmode"))) {
        QString mode = options.getString(QStringLiteral("blendmode"));
        // PDF names are case-sensitive and blend modes start with a capital, so "multiply" becomes
        // "Multiply". The other letters stay as given.
        if (!mode.isEmpty())
            mode[0] = mode[0].toUpper();
        dict.insert("BM", CosObj::fromName(mode.toLatin1()));
    }
    if (options.hasOption(QStringLiteral("overprintfill")))
        dict.insert("op", CosObj(options.getBool(QStringLiteral("overprintfill"), false)));
    if (options.hasOption(QStringLiteral("overprintstroke")))
        dict.insert("OP", CosObj(options.getBool(QStringLiteral("overprintstroke"), false)));
    if (options.hasOption(QStringLiteral("overprintmode")))
        dict.insert("OPM", CosObj(qint64(options.getInt(QStringLiteral("overprintmode"), 0))));
    if (options.hasOption(QStringLiteral("linewidth")))
        dict.insert("LW", CosObj(options.getFloat(QStringLiteral("linewidth"), 1)));
    if (options.hasOption(QStringLiteral("smoothness")))
        dict.insert("SM", CosObj(options.getFloat(QStringLiteral("smoothness"), 0)));
    if (options.hasOption(QStringLiteral("softmask"))) {
        const QString value = options.getRawString(QStringLiteral("softmask")).trimmed();
        if (value.toLower() == QLatin1String("none")) {
            dict.insert("SMask", CosObj::fromName("None"));
        } else {
            // A soft mask names a template by handle; the engine makes no templates.
            OptionList mask(value);
            const int templateHandle = mask.getInt(QStringLiteral("template"), -1);
            throwPdfException(PdfErrHandle,
                              QStringLiteral("Invalid template handle %1 in softmask option").arg(templateHandle));
        }
    }

    const CosObj state(dict);
    const int objNum = output.writeObj(state);
    // The dictionary is kept beside its object number because set_gstate has to know which keys
    // the state sets.
    gstates.append(PdfGStateRecord{state, objNum});
    return int(gstates.size() - 1);
}

// Skips "gs" when each key of the state was last set by this same handle. If handle 0 sets ca and
// handle 1 sets CA, then 0, 1, 0 writes two lines; if handle 1 sets ca too, the last 0 is written
// again.
void PdfEngine::set_gstate(int handle)
{
    checkScope(drawingScopes, "set_gstate");
    if (handle < 0 || handle >= gstates.size())
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid gstate handle %1").arg(handle));
    PdfContent &content = currentContent();
    const PdfGStateRecord &record = gstates[handle];
    // Works on a copy, so the old map is still there for the comparison below.
    QMap<QByteArray, qint32> keys = content.currentState().gstateKeys;
    const CosDict &dict = *record.dict.dictData;
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        // Type is in every record and is no graphics parameter; counting it would make any two
        // handles look different.
        if (it.key() != "Type")
            keys.insert(it.key(), handle);
    }
    if (keys == content.currentState().gstateKeys)
        return;
    content.currentState().gstateKeys = keys;
    // The handle is the resource key, so using a state again in the same content yields the same
    // name and adds no second entry.
    const QByteArray name = content.resourceName("ExtGState", handle, CosObj::makeRef(record.objNum), "GS");
    content.writeOp("/" + name + " gs");
    // LW is the one key create_gstate writes that is also tracked as a separate value. Without
    // this update, setlinewidth would compare with the old width and might leave out a line that
    // is needed.
    const CosObj lineWidth = record.dict.dictValue("LW");
    if (lineWidth.kind == CosObj::Integer || lineWidth.kind == CosObj::Real)
        content.currentState().lineWidth = lineWidth.toDouble();
}

} // namespace teskpdf
