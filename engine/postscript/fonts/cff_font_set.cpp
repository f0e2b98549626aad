// Font sets: CFF data in the program text after "name count StartData" (the FontSetInit
// procedure set's form), whose fonts become the job's fonts: a name-keyed font is defined with
// definefont and shows and embeds from the CFF program, a CID-keyed one becomes a CIDFont
// resource drawn from it.
#include "engine/postscript/fonts/ps_fonts.h"

#include "engine/postscript/cidfonts/cid_fonts.h"
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"
#include "engine/resources/cff_program.h"

#include <cmath>

namespace teskpdf {

namespace {

// The font-set program's key in a CIDFont dictionary made from a CID-keyed font of a font set.
const QByteArray kCffProgramKey = QByteArrayLiteral("__cffprogram");
// A font set's data hold at most this much.
constexpr double kMaxFontSetBytes = 0x4000000;
// ROS, the operator that opens the top DICT of a CID-keyed font.
constexpr int kRosOperator = 1230;
constexpr int kFirstCustomString = 391;

// A string of the String INDEX by its id; the standard strings are not looked up (empty).
QByteArray cffString(const QList<QByteArray> &strings, qint64 sid)
{
    const qint64 index = sid - kFirstCustomString;
    return index >= 0 && index < strings.size() ? strings.at(qsizetype(index)) : QByteArray();
}

// A name as it goes into the log: printable ASCII, at most 64 bytes.
QByteArray printableName(const QByteArray &name)
{
    QByteArray out;
    for (const char c : name.left(64))
        out += c > 32 && c < 127 ? c : '?';
    return out;
}

} // namespace

void defineFontSetInitProcSet(Interp &interp)
{
    const PsObject procSet = PsObject::makeDict();
    procSet.dictPut(QByteArrayLiteral("StartData"), PsObject::makeOperator(QByteArrayLiteral("StartData")));
    interp.resourceStore[QByteArrayLiteral("ProcSet")].insert(QByteArrayLiteral("FontSetInit"), procSet);
}

void Interp::startFontSetData(const PsObject &setName, const PsObject &count)
{
    // What the procedure set's StartData ends with, whatever becomes of its data: the procedure
    // set's dictionary, begun before it, is left.
    const PsDictTable procSets = resourceStore.value(QByteArrayLiteral("ProcSet"));
    const PsObject procSet = procSets.value(QByteArrayLiteral("FontSetInit"));
    if (procSet.isDict() && dictStack.size() > 2 && dictStack.back().isDict()
        && dictStack.back().dictionary == procSet.dictionary)
        endDictionary();

    const QByteArray label = printableName(setName.text);
    const auto warn = [&](const QString &what) {
        warnOnce("fontset " + setName.text, QStringLiteral("font set '%1': %2").arg(escapeLatin1LogText(label), what));
    };
    if (!count.isNumber() || !std::isfinite(count.number) || count.number < 0 || count.number > kMaxFontSetBytes) {
        // Without a count, nothing tells where the data end.
        warn(QStringLiteral("StartData with a byte count of %1 cannot be read, its fonts are left out")
                 .arg(count.isNumber() ? QString::number(count.number) : QStringLiteral("(none)")));
        return;
    }
    const qsizetype length = qsizetype(count.number);
    // One white-space byte ends the StartData token; the data follow it and are passed over
    // whether or not they can be read, so that they never run as program text.
    skipReadSeparator(false, true);
    const qsizetype start = std::min<qsizetype>(readPosition, program.size());
    const qsizetype available = std::min(length, program.size() - start);
    auto data = std::make_shared<const QByteArray>(program.mid(start, available));
    readPosition = start + available;
    countWork(psByteWork(available));
    if (available < length) {
        warn(
            QStringLiteral("its CFF data end after %1 of %2 bytes, its fonts are left out").arg(available).arg(length));
        return;
    }

    CffReader reader(*data);
    const bool header = reader.byte(0) == 1 && reader.byte(2) >= 4;
    const CffReader::Index names = reader.readIndex(reader.byte(2));
    const CffReader::Index tops = reader.readIndex(names.end);
    const CffReader::Index strings = reader.readIndex(tops.end);
    if (!header || !reader.ok() || names.elements.isEmpty() || names.elements.size() != tops.elements.size()) {
        warn(QStringLiteral("its %1 bytes of data are no CFF program that can be read, its fonts are left out")
                 .arg(length));
        return;
    }
    countWork(psElementWork(names.elements.size()));
    // The fonts of the set share the one program.
    fontStoreBytes += data->size();
    checkMemory();

    PsObject fontSet = PsObject::makeDict();
    for (qsizetype i = 0; i < names.elements.size(); ++i) {
        const QByteArray &name = names.elements.at(i);
        // A name beginning with a zero byte marks a font deleted from the set.
        if (name.isEmpty() || name.at(0) == '\0')
            continue;
        QList<CffDictEntry> entries;
        const bool parsed = parseCffDict(tops.elements.at(i), entries);
        const CffDictEntry *ros = nullptr;
        for (const CffDictEntry &entry : std::as_const(entries))
            if (entry.op == kRosOperator && entry.operands.size() == 3)
                ros = &entry;
        const QByteArray fontKey = recordCffProgram(name, data, int(i));
        const QByteArray programKey = fontStore().type1Keys.value(fontKey);
        const FontFacePtr face = programKey.isEmpty() ? nullptr : resolveFontFace(programKey);
        if (!parsed || !face || !face->face || !face->fromDocument) {
            warnOnce("fontset-font " + name,
                     QStringLiteral("font set '%1': its font '%2' cannot be read, its text is left out")
                         .arg(escapeLatin1LogText(label), escapeLatin1LogText(printableName(name))));
            continue;
        }
        PsObject font;
        if (ros) {
            font = PsObject::makeDict();
            font.dictPut("CIDFontName", PsObject::makeName(name));
            font.dictPut("FontName", PsObject::makeName(name));
            font.dictPut("CIDFontType", PsObject::makeNumber(0));
            font.dictPut("FontType", PsObject::makeNumber(9));
            // Glyphs come at 1000 units per em (cffCidFace).
            font.dictPut("FontMatrix", PsObject::makeArray(makeMatrixArray()));
            PsObject info = PsObject::makeDict();
            info.dictPut("Registry", PsObject::makeString(cffString(strings.elements, ros->operands.at(0))));
            info.dictPut("Ordering", PsObject::makeString(cffString(strings.elements, ros->operands.at(1))));
            info.dictPut("Supplement", PsObject::makeNumber(double(ros->operands.at(2))));
            font.dictPut("CIDSystemInfo", info);
            font.dictPut("CIDCount", PsObject::makeNumber(double(face->face->num_glyphs)));
            font.dictPut(kCffProgramKey, PsObject::makeName(programKey));
            resourceStore[QByteArrayLiteral("CIDFont")].insert(name, font);
        } else {
            font = hostFontDict(name);
            font.dictPut("FontType", PsObject::makeNumber(2));
            push(PsObject::makeName(name));
            push(font);
            executeOperator(*this, QByteArrayLiteral("definefont"));
            font = pop();
        }
        fontSet.dictPut(name, font);
    }
    resourceStore[QByteArrayLiteral("FontSet")].insert(setName.text, fontSet);
    checkMemory();
}

FontFacePtr Interp::cffCidFace(const PsObject &font)
{
    const PsObject key = font.isDict() ? font.dictGet(kCffProgramKey) : PsObject();
    if (!key.isName() || !fontStore().programs.contains(key.text))
        return nullptr;
    const FontFacePtr face = resolveFontFace(key.text);
    return face->fromDocument ? face : nullptr;
}

} // namespace teskpdf
