// CMap programs as print jobs carry them: "/CIDInit /ProcSet findresource begin", a dictionary,
// "begincmap", sections, "endcmap", "defineresource". The sections are not interpreted here:
// their operands are written out as CMap text and parseCMapProgram builds the CMap at endcmap,
// so a job's CMap and a predefined one go through the same parser.
#include "engine/postscript/cmaps/cmap_program.h"

#include "engine/postscript/interp.h"

#include <algorithm>
#include <array>

namespace teskpdf {

namespace {

// 32 MiB for the text of one CMap. It is checked before a section is appended, so a section that
// would pass it is left out whole.
constexpr qsizetype kMaxCMapText = 33'554'432;
// Once the table holds this many codes, new ones are ignored, while codes already in it can still
// be given another text.
constexpr qsizetype kMaxCodeTableEntries = 262'144;
// What one code-table entry holds besides its text: hash node, key and string header.
constexpr std::int64_t kCodeTableEntryBytes = 64;

// Recognition of the operators and their binding in CIDInit both come from this list.
// endCMapSection takes a section it has no special case for as pairs of code and number.
constexpr std::array<const char *, 7> kSectionWords = {"codespacerange", "cidrange", "cidchar", "notdefrange",
                                                       "notdefchar",     "bfrange",  "bfchar"};

bool isSectionWord(QByteArrayView word)
{
    return std::any_of(kSectionWords.begin(), kSectionWords.end(), [&](const char *w) { return word == w; });
}

// The first up to four bytes of a string, big-endian.
quint32 sourceCode(const QByteArray &bytes)
{
    // <8140> gives 0x8140 and an empty string 0; bytes after the fourth are ignored.
    quint32 code = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(bytes.size(), 4); ++i)
        code = (code << 8) | static_cast<unsigned char>(bytes[i]);
    return code;
}

// A destination string as UTF-16BE; an odd last byte is ignored and strings shorter than one
// code unit give an empty text.
QString destinationText(const QByteArray &bytes)
{
    // The bytes 00 41 00 give "A". A character beyond the 16-bit range arrives as a surrogate pair
    // and takes two units of the text.
    QString text;
    text.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(
            QChar(char16_t((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]))));
    return text;
}

QByteArray hexCodeText(const QByteArray &bytes)
{
    // The space separates this code from the next operand; endCMapSection removes it where it ends
    // a line.
    return '<' + bytes.toHex() + "> ";
}

std::int64_t cmapBytes(const PsCMap &cmap)
{
    return std::int64_t(sizeof(PsCMap))
           + std::int64_t(cmap.codeSpaceRanges.size()) * std::int64_t(sizeof(CodeSpaceRange))
           + std::int64_t(cmap.cidRanges.size() + cmap.notdefRanges.size()) * std::int64_t(sizeof(CodeRange));
}

} // namespace

// The size test also guards the access to the first character: the shortest names accepted have
// seven. "begincidrange" is recognised by the "cidrange" after its first five characters,
// "endcidrange" by what follows the first three.
bool isCMapProgramOperator(QByteArrayView name)
{
    if (name.size() < 7 || (name[0] != 'b' && name[0] != 'e' && name[0] != 'u'))
        return false;
    if (name == "begincmap" || name == "endcmap" || name == "usefont" || name == "usecmap")
        return true;
    if (name.startsWith("begin"))
        return isSectionWord(name.sliced(5));
    return name.startsWith("end") && isSectionWord(name.sliced(3));
}

// False means that the name is not a CMap operator and nothing was touched. A recognised operator
// gives true even when its operands were of no use, since malformed entries lead to warnings at
// most.
bool Interp::runCMapProgram(const QByteArray &name)
{
    if (!isCMapProgramOperator(name))
        return false;
    // Clears what an earlier CMap left, including one that never reached its endcmap.
    if (name == "begincmap") {
        cmapText.clear();
        cmapParent.reset();
        cmapUseFont = 0;
        cmapCodeTable.reset();
        return true;
    }
    if (name == "endcmap") {
        // The CMap's dictionary is expected on top of the dictionary stack. WMode is read this
        // late so that the job may define it anywhere before endcmap, and it reaches the parser as
        // a line of text like the sections.
        const PsObject dict = dictStack.empty() ? PsObject() : dictStack.back();
        const PsObject wmode = dict.dictGet(QByteArrayLiteral("WMode"));
        if (wmode.isNumber())
            cmapText += "/WMode " + QByteArray::number(qint64(psToInt64(wmode.number))) + '\n';
        countWork(psByteWork(cmapText.size()));
        PsCMapPtr cmap = parseCMapProgram(cmapText, cmapParent);
        // The size has to be taken before the CMap is moved into its record.
        cmapCharge.add(cmapBytes(*cmap));
        // Records are found by the address of the dictionary. Each record also holds the
        // dictionary, so the address cannot pass to another one while the record exists.
        if (dict.isDict())
            cmapResources.insert(dict.dictionary.get(), CMapResource{dict, std::move(cmap), cmapCodeTable});
        cmapText.clear();
        cmapText.squeeze();
        cmapCodeTable.reset();
        checkMemory();
        return true;
    }
    if (name == "usefont") {
        // The number stays in force until the next usefont or begincmap; endCMapSection tests it
        // for each section.
        cmapUseFont = psToInt32(popNumber());
        return true;
    }
    if (name == "usecmap") {
        const QByteArray parentName = pop().toBytes();
        // Enters a predefined CMap as a resource first, so that one lookup finds both those and
        // the job's own.
        defineCMapResource(parentName);
        const PsObject value = resourceStore.value(QByteArrayLiteral("CMap")).value(parentName);
        const auto record = value.isDict() ? cmapResources.constFind(value.dictionary.get()) : cmapResources.cend();
        // The CMap goes on without a parent; codes it defines itself still work.
        if (record == cmapResources.cend()) {
            warnOnce("cmap-use " + parentName,
                     QStringLiteral("CMap: unknown base CMap '%1'").arg(escapeLatin1LogText(parentName)));
            return true;
        }
        cmapParent = record->cmap;
        // The copy shares the parent's entries until the first bf mapping of this CMap is
        // entered, so the parent's table never changes.
        cmapCodeTable.reset();
        // A predefined CMap has no code table. The table is replaced, not merged, so bf mappings
        // count just when they come after usecmap.
        if (record->codeTable) {
            cmapCodeTable = std::make_shared<CMapCodeTable>(*record->codeTable);
            cmapCharge.add(std::int64_t(cmapCodeTable->size()) * kCodeTableEntryBytes);
        }
        return true;
    }
    const bool begin = name.startsWith("begin");
    const QByteArray section = name.mid(begin ? 5 : 3);
    // The announced number of entries is dropped. What counts is the stack depth here: at the
    // section's end everything above it is taken as entries.
    if (begin) {
        pop();
        cmapSectionBase = qsizetype(operandStack.size());
    } else {
        endCMapSection(section);
    }
    return true;
}

// Turns the operands above the section's base into CMap text, or into code table entries for the
// bf sections. Whatever is wrong with them, the stack is cut back to the base, so the job goes on
// with the operands it had before the section.
void Interp::endCMapSection(const QByteArray &section)
{
    const qsizetype depth = qsizetype(operandStack.size());
    // If the job popped below the remembered depth, the section counts as empty, and the resize
    // below cannot make the stack longer.
    const qsizetype base = std::max<qsizetype>(0, std::min(depth, cmapSectionBase));
    // The bf sections map codes to Unicode text, which is needed just when text is written as
    // fonts. Otherwise their operands are discarded unread.
    if (section == "bfrange" || section == "bfchar") {
        if (textAsFonts)
            collectBfMappings(section == "bfrange", base);
        operandStack.resize(size_t(base));
        return;
    }

    const bool codeSpace = section == "codespacerange";
    // Ranges take a low code, a high code and a number. The char sections take a code and a
    // number, and codespacerange takes two codes.
    const qsizetype group = (section == "cidrange" || section == "notdefrange") ? 3 : 2;
    countWork(depth - base);
    QByteArray lines;
    bool malformed = false;
    qsizetype i = base;
    for (; i + group <= depth; i += group) {
        QByteArray line;
        bool usable = true;
        for (qsizetype k = 0; k < group && usable; ++k) {
            const PsObject &element = operandStack[size_t(i + k)];
            // The last operand of a group is a number, except in a code space range, where both
            // are codes. Codes must have one to four bytes and numbers lie in 0 to 65535.
            if (codeSpace || k + 1 < group) {
                const QByteArray bytes = element.stringBytes();
                usable = element.isString() && !bytes.isEmpty() && bytes.size() <= 4;
                if (usable)
                    line += hexCodeText(bytes);
            } else {
                usable = element.isNumber() && element.number >= 0 && element.number <= 65535;
                if (usable)
                    line += QByteArray::number(qint64(element.number));
            }
        }
        // One bad entry costs just itself; the rest of the section is kept.
        if (!usable) {
            malformed = true;
            continue;
        }
        if (line.endsWith(' '))
            line.chop(1);
        lines += line + '\n';
    }
    // Operands that do not fill a group: five in a cidrange section make one entry and leave two
    // over.
    if (i < depth)
        malformed = true;
    if (malformed)
        warnOnce(QByteArrayLiteral("cmap-section"),
                 QStringLiteral("malformed CMap: entries of %1 left out").arg(QString::fromLatin1(section)));
    // Has to come before the returns below, which leave the section out but must still clear its
    // operands.
    operandStack.resize(size_t(base));
    if (lines.isEmpty())
        return;
    // Code space ranges are kept for any font number, since they decide how many bytes a code
    // takes and so where the next character starts.
    if (cmapUseFont != 0 && !codeSpace) {
        warnOnce(QByteArrayLiteral("cmap-usefont"),
                 QStringLiteral("CMap: 'usefont' other than 0 is not supported, those codes draw nothing"));
        return;
    }
    const QByteArray text = "begin" + section + '\n' + lines + "end" + section + '\n';
    if (cmapText.size() + text.size() > kMaxCMapText) {
        warnOnce(QByteArrayLiteral("cmap-size"), QStringLiteral("CMap too long, the rest is left out"));
        return;
    }
    // Asks for the memory before the text grows, not after.
    checkMemory(cmapText.size() + text.size());
    cmapText += text;
}

// Enters the code to text mappings of a bf section in the table. Operands of the wrong type are
// passed over without a warning, and the stack is left for endCMapSection to cut.
void Interp::collectBfMappings(bool isRange, qsizetype base)
{
    const qsizetype group = isRange ? 3 : 2;
    const qsizetype depth = qsizetype(operandStack.size());
    countWork(depth - base);
    if (!cmapCodeTable)
        cmapCodeTable = std::make_shared<CMapCodeTable>();
    // A code entered again takes the later text, which is how a CMap overrides mappings copied
    // from its parent. Such a replacement is neither charged nor limited; a new entry with two
    // UTF-16 units is charged 64 + 4 bytes.
    auto enter = [&](quint32 code, QString text) {
        CMapCodeTable &entries = *cmapCodeTable;
        auto it = entries.find(code);
        if (it != entries.end()) {
            *it = std::move(text);
            return;
        }
        if (entries.size() >= kMaxCodeTableEntries)
            return;
        cmapCharge.add(kCodeTableEntryBytes + 2 * std::int64_t(text.size()));
        entries.insert(code, std::move(text));
        checkMemory();
    };

    for (qsizetype i = base; i + group <= depth; i += group) {
        const PsObject &low = operandStack[size_t(i)];
        if (!low.isString())
            continue;
        const quint32 lowCode = sourceCode(low.stringBytes());
        const PsObject &destination = operandStack[size_t(i + group - 1)];
        if (!isRange) {
            if (destination.isString())
                enter(lowCode, destinationText(destination.stringBytes()));
            continue;
        }
        const PsObject &high = operandStack[size_t(i + 1)];
        if (!high.isString())
            continue;
        const quint32 highCode = sourceCode(high.stringBytes());
        // Leaves out reversed ranges and those of more than 65536 codes. The 64-bit sum matters
        // for low codes near 0xFFFFFFFF, where lowCode + 65535 would wrap in 32 bits.
        if (highCode < lowCode || quint64(highCode) > quint64(lowCode) + 65535)
            continue;
        const quint32 count = highCode - lowCode + 1;
        if (destination.isString()) {
            const QString first = destinationText(destination.stringBytes());
            // Each code copies the destination's text once.
            countWork(std::int64_t(count) * (1 + psByteWork(2 * first.size())));
            for (quint32 k = 0; k < count; ++k) {
                QString text = first;
                // Just the last UTF-16 unit counts up: <20> to <22> with destination <0041> gives
                // A, B and C. Each text starts from the first one, so k is the full distance.
                if (!text.isEmpty())
                    text.back() = QChar(char16_t(text.back().unicode() + k));
                enter(lowCode + k, std::move(text));
            }
        } else if (destination.isArrayLike()) {
            countWork(count);
            const qsizetype elements = destination.elementCount();
            // Codes beyond the end of a short array get no text, and surplus elements are ignored.
            // An element that is not a string leaves out its own code without shifting those after
            // it.
            for (quint32 k = 0; k < count && qsizetype(k) < elements; ++k) {
                const PsObject &element = destination.elements->at(qsizetype(k));
                if (element.isString()) {
                    countWork(psByteWork(element.stringLength));
                    enter(lowCode + k, destinationText(element.stringBytes()));
                }
            }
        }
    }
}

// Makes a predefined CMap available under its name. A resource already there is kept, so a job's
// own CMap wins over a predefined one of the same name; an unknown name adds nothing, which
// callers notice by their lookup.
void Interp::defineCMapResource(const QByteArray &name)
{
    PsDictTable &category = resourceStore[QByteArrayLiteral("CMap")];
    if (category.contains(name))
        return;
    PsCMapPtr cmap = cmapByName(name);
    if (!cmap)
        return;
    const PsObject dict = PsObject::makeDict();
    dict.dictPut(QByteArrayLiteral("CMapName"), PsObject::makeName(name));
    dict.dictPut(QByteArrayLiteral("CMapType"), PsObject::makeNumber(1));
    dict.dictPut(QByteArrayLiteral("WMode"), PsObject::makeNumber(cmap->wmode));
    category.insert(name, dict);
    // Without this record the dictionary would be found as a resource but lead to no parsed CMap.
    cmapResources.insert(dict.dictionary.get(), CMapResource{dict, std::move(cmap), nullptr});
}

// The font's CMap entry may be a name or a dictionary. There is no result for a dictionary without
// a record, such as one that never went through endcmap.
std::optional<CMapResource> Interp::fontCMapResource(const PsObject &font)
{
    PsObject value = font.dictGet(QByteArrayLiteral("CMap"));
    if (value.isName()) {
        defineCMapResource(value.text);
        value = resourceStore.value(QByteArrayLiteral("CMap")).value(value.text);
    }
    if (!value.isDict())
        return std::nullopt;
    const auto record = cmapResources.constFind(value.dictionary.get());
    if (record == cmapResources.cend())
        return std::nullopt;
    return *record;
}

// Null when the font has no usable CMap; showCompositeText and executeCshow test for it and leave
// the text out.
PsCMapPtr Interp::fontCMap(const PsObject &font)
{
    const std::optional<CMapResource> record = fontCMapResource(font);
    return record ? record->cmap : nullptr;
}

// Binds the names that isCMapProgramOperator accepts. The two have to agree: a name bound here but
// not accepted there would be refused by runCMapProgram.
void defineCIDInitProcSet(Interp &interp)
{
    const PsObject procSet = PsObject::makeDict();
    auto bind = [&](const QByteArray &name) { procSet.dictPut(name, PsObject::makeOperator(name)); };
    for (const char *name : {"begincmap", "endcmap", "usecmap", "usefont"})
        bind(QByteArray(name));
    for (const char *word : kSectionWords) {
        bind("begin" + QByteArray(word));
        bind("end" + QByteArray(word));
    }
    interp.resourceStore[QByteArrayLiteral("ProcSet")].insert(QByteArrayLiteral("CIDInit"), procSet);
}

} // namespace teskpdf
