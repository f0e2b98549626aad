// Tagged items and marked content of the engine's page contents: begin_item fills a
// StructItem from its option list and links it into the tree, the marked-content functions
// number the sequences per page and take back the ones in which nothing was drawn, and
// closeItem chooses the item whose sequence resumes.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/cos_format.h"
#include "engine/pdf/option_list.h"
#include "engine/structure/struct_types.h"

#include <QSet>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace teskpdf {

namespace {

void warnOptionNotApplicable(const char *option, const char *whereText, const QByteArray &structType)
{
    qWarning("TeskPDF: begin_item option '%s' applies only to %s, ignored for '%s'", option, whereText,
             structType.constData());
}

// Inserts value into list at position idx, or appends it (with the warning) when idx is -1 or
// beyond the end. Returns whether it was appended.
bool insertKid(QList<int> &list, int idx, int value, const char *warning)
{
    // An idx equal to the size is a plain append and passes without the warning, and so does -1.
    // With 3 kids in the list, 2 inserts before the last one, 3 appends silently and 4 appends
    // with the warning.
    if (idx < 0 || idx >= list.size()) {
        if (idx > list.size())
            qWarning(warning, idx, int(list.size()));
        list.append(value);
        return true;
    }
    // The false result tells linkItemIntoTree that the kid landed between others, so that it must
    // find the matching place in the parent's kidOrder instead of adding a letter at the end.
    list.insert(idx, value);
    return false;
}

// The option checks of one begin_item call, made in a fixed order so that warnings and errors
// come out the same way every time. Each read step inserts what it accepts into the item or into
// the attribute dictionary of its owner.
struct ItemOptionReader {
    const OptionList &options;
    // Filled in place: the read steps are const, but that does not extend through this reference.
    // The reader holds references to the locals of begin_item and must not outlive that call.
    StructItem &item;
    const QMap<QByteArray, QByteArray> &roleMap;
    const bool element;

    // The item's type, mapped one step through the role map, is one of names.
    bool mapped(std::initializer_list<const char *> names) const
    {
        return mappedTypeIn(item.structType, roleMap, names);
    }

    // artifacttype and artifactsubtype; a subtype only belongs to pagination artifacts.
    void readArtifactProperties() const
    {
        if (item.isArtifact && options.hasOption(QStringLiteral("artifacttype"))) {
            QString value = options.getKeyword(QStringLiteral("artifacttype"), QString(),
                                               {QStringLiteral("pagination"), QStringLiteral("layout"),
                                                QStringLiteral("page"), QStringLiteral("background")});
            // The keyword becomes a PDF name by raising its first letter, so "pagination" turns
            // into "Pagination". The subtype check below compares with that spelling, so this step
            // has to come first.
            if (!value.isEmpty())
                value[0] = value[0].toUpper();
            item.artifactType = value.toLatin1();
        }
        if (options.hasOption(QStringLiteral("artifactsubtype"))) {
            const QString value = options.getKeyword(
                QStringLiteral("artifactsubtype"), QString(),
                {QStringLiteral("Header"), QStringLiteral("Footer"), QStringLiteral("Watermark")});
            if (item.isArtifact && item.artifactType == "Pagination")
                item.artifactSubtype = value.toLatin1();
            else
                qWarning("TeskPDF: begin_item option 'artifactsubtype' applies only to Artifact with "
                         "artifacttype=Pagination, ignored");
        }
    }

    // The parent option as an item index, checked against the items opened so far; p is kept
    // when the option is absent or -1. The caller resolves it after every other check.
    int readParent(int p, qsizetype itemCount) const
    {
        if (options.hasOption(QStringLiteral("parent"))) {
            // Item ids are the index plus one, so parent=3 means structItems[2], and parent=0
            // gives -1, which places the item under the tree root.
            const int v = options.getInt(QStringLiteral("parent"), -1);
            if (v != -1) {
                // The new item is not in the list yet, so itemCount is also the highest id handed
                // out so far: with 4 items, 4 is accepted and 5 throws.
                if (v > itemCount)
                    throwPdfException(PdfErrOptionValue, QStringLiteral("Option parent names no item (got %1)").arg(v));
                p = v - 1;
            }
        }
        return p;
    }

    // Title, Alt, ActualText, Lang and namespace.
    void readTexts() const
    {
        static const struct {
            const char *option;
            const char *key;
        } texts[] = {{"Title", "T"}, {"Alt", "Alt"}, {"ActualText", "ActualText"}};
        for (const auto &text : texts) {
            if (options.hasOption(QLatin1String(text.option)))
                item.entries.insert(text.key, textString(options.getString(QLatin1String(text.option))));
        }
        // The language tag is stored as plain Latin-1 bytes, unlike the three texts above, which
        // go through textString.
        if (options.hasOption(QStringLiteral("Lang")))
            item.entries.insert("Lang", CosObj(options.getString(QStringLiteral("Lang")).toLatin1()));
        // Kept in its own field of the item and not among the entries, so it does not reach the
        // element's dictionary from here.
        if (options.hasOption(QStringLiteral("namespace")))
            item.namespaceUri = options.getString(QStringLiteral("namespace")).toUtf8();
    }

    // RowSpan, ColSpan, Scope, Headers and Summary into the Table attributes.
    void readTableAttributes(CosDict &table) const
    {
        const QByteArray &type = item.structType;
        const bool tableCell = element && mapped({"TH", "TD"});
        for (const char *key : {"RowSpan", "ColSpan"}) {
            if (!options.hasOption(QLatin1String(key)))
                continue;
            const int value = options.getInt(QLatin1String(key), 1);
            // The range is checked before the item type, so RowSpan=0 throws even on an item for
            // which the option would merely be ignored with a warning.
            if (value < 1) {
                throwPdfException(
                    PdfErrOptionValue,
                    QStringLiteral("Option %1 must be at least 1 (got %2)").arg(QLatin1String(key)).arg(value));
            }
            // A span of 1 is the default in PDF and is left out. Were it written, the table
            // dictionary would no longer be empty and setAttributes would give a plain cell an /A
            // entry for nothing.
            if (!tableCell)
                warnOptionNotApplicable(key, "TH and TD", type);
            else if (value != 1)
                table.insert(key, CosObj(value));
        }
        if (options.hasOption(QStringLiteral("Scope"))) {
            const QString value = options.getKeyword(
                QStringLiteral("Scope"), QString(),
                {QStringLiteral("Row"), QStringLiteral("Column"), QStringLiteral("Both")});
            // Narrower than tableCell: a TD takes spans and Headers but no Scope.
            if (element && mapped({"TH"}))
                table.insert("Scope", CosObj::fromName(value.toLatin1()));
            else
                warnOptionNotApplicable("Scope", "TH", type);
        }
        if (options.hasOption(QStringLiteral("Headers"))) {
            const QStringList ids = splitOptionList(options.getRawString(QStringLiteral("Headers")), true);
            if (!tableCell) {
                warnOptionNotApplicable("Headers", "TH and TD", type);
            } else {
                // The ids are recorded twice, as bytes in item.headerIds and as strings in the
                // attribute array. An empty list inserts no Headers key, so it does not bring a
                // Table attribute dictionary into being by itself.
                CosArray array;
                for (const QString &id : ids) {
                    item.headerIds.append(id.toUtf8());
                    array.append(CosObj(id.toUtf8()));
                }
                if (!array.isEmpty())
                    table.insert("Headers", CosObj(array));
            }
        }
        if (options.hasOption(QStringLiteral("Summary"))) {
            const QString value = options.getString(QStringLiteral("Summary"));
            if (element && mapped({"Table"}))
                table.insert("Summary", textString(value));
            else
                warnOptionNotApplicable("Summary", "Table", type);
        }
    }

    // Placement into the Layout attributes; inline-level types take none.
    void readLayoutPlacement(CosDict &layout) const
    {
        if (!options.hasOption(QStringLiteral("Placement")))
            return;
        const QString value = options.getKeyword(QStringLiteral("Placement"), QString(),
                                                 {QStringLiteral("Before"), QStringLiteral("Block"),
                                                  QStringLiteral("End"), QStringLiteral("Inline"),
                                                  QStringLiteral("Start")});
        // The test is negated: the listed inline types are refused and other elements are
        // accepted. An artifact fails on element and also gets the warning.
        if (element && !mapped({"Span", "Quote", "Note", "Reference", "BibEntry", "Code"})) {
            layout.insert("Placement", CosObj::fromName(value.toLatin1()));
        } else {
            warnOptionNotApplicable("Placement",
                                    "structure elements other than Span, Quote, Note, Reference, BibEntry and Code",
                                    item.structType);
        }
    }

    // BBox, normalised, and with usercoordinates mapped through the CTM of the open page
    // (ctm is null when no page is open). An artifact keeps it as text, an element in its
    // Layout attributes.
    void readBoundingBox(CosDict &layout, const PdfMatrix *ctm) const
    {
        const QByteArray &type = item.structType;
        // Read ahead of the BBox test, so the option is fetched even when there is no box for it
        // to act on.
        const bool userCoordinates = options.getBool(QStringLiteral("usercoordinates"), false);
        if (!options.hasOption(QStringLiteral("BBox")))
            return;
        const QList<double> n = options.getNumberList(QStringLiteral("BBox"));
        if (n.size() != 4)
            throwPdfException(PdfErrOptionValue,
                              QStringLiteral("Option BBox needs four numbers (got %1)").arg(n.size()));
        // Two opposite corners may come in either order: 100 200 50 20 becomes 50 20 100 200. The
        // corner table further down relies on the lower left corner being the smaller one.
        double llx = std::min(n[0], n[2]);
        double lly = std::min(n[1], n[3]);
        double urx = std::max(n[0], n[2]);
        double ury = std::max(n[1], n[3]);
        bool keep = true;
        // An artifact skips this type check, because element is false for it, and goes on to the
        // coordinate handling.
        if (element && !mapped({"Figure", "Formula", "Form", "Table"})) {
            warnOptionNotApplicable("BBox", "Artifact, Figure, Formula, Form and Table", type);
            keep = false;
        } else if (userCoordinates) {
            if (!ctm) {
                qWarning("TeskPDF: begin_item option 'BBox' in user coordinates needs an open page, ignored for '%s'",
                         type.constData());
                keep = false;
            } else {
                double xs[4];
                double ys[4];
                const double corners[4][2] = {{llx, lly}, {urx, lly}, {urx, ury}, {llx, ury}};
                // All four corners are mapped because a rotation or skew can make any of them the
                // extreme one. With a quarter turn that sends (x, y) to (-y, x), the box 0 0 10 20
                // has corners (0, 0), (0, 10), (-20, 10) and (-20, 0), and the result is -20 0 0
                // 10.
                for (int i = 0; i < 4; ++i) {
                    const auto pt = ctm->map(corners[i][0], corners[i][1]);
                    xs[i] = pt.x();
                    ys[i] = pt.y();
                }
                llx = *std::min_element(xs, xs + 4);
                urx = *std::max_element(xs, xs + 4);
                lly = *std::min_element(ys, ys + 4);
                ury = *std::max_element(ys, ys + 4);
            }
        }
        if (keep) {
            // The artifact's box is stored as finished text because openItemSequence pastes it
            // into the property list of the content stream; an artifact has no structure element
            // that could carry a Layout attribute.
            if (item.isArtifact) {
                item.artifactBBox = "[" + formatNumber(llx) + " " + formatNumber(lly) + " " + formatNumber(urx) + " "
                                    + formatNumber(ury) + "]";
            } else {
                layout.insert("BBox", rectObj(llx, lly, urx, ury));
            }
        }
    }

    // ListNumbering into the List attributes; below PDF 2.0 its 2.0-only values are written as
    // their 1.7 equivalents, with one warning per document.
    void readListNumbering(CosDict &list, bool pdf20, bool &warnedListNumbering20) const
    {
        if (!options.hasOption(QStringLiteral("ListNumbering")))
            return;
        QString value = options.getKeyword(
            QStringLiteral("ListNumbering"), QString(),
            {QStringLiteral("Circle"), QStringLiteral("Decimal"), QStringLiteral("Disc"), QStringLiteral("LowerAlpha"),
             QStringLiteral("LowerRoman"), QStringLiteral("None"), QStringLiteral("Square"),
             QStringLiteral("UpperAlpha"), QStringLiteral("UpperRoman"), QStringLiteral("Ordered"),
             QStringLiteral("Unordered"), QStringLiteral("Description")});
        if (!pdf20) {
            static const struct {
                const char *from;
                const char *to;
            } older[] = {{"Ordered", "Decimal"}, {"Unordered", "Disc"}, {"Description", "None"}};
            // No replacement is itself a name in the from column, so running on through the table
            // after a match cannot convert the value twice.
            for (const auto &pair : older) {
                if (value == QLatin1String(pair.from)) {
                    // The flag belongs to the engine and comes in by reference. It silences later
                    // warnings, while the value is still replaced each time.
                    if (!warnedListNumbering20) {
                        warnedListNumbering20 = true;
                        qWarning("TeskPDF: ListNumbering=%s is a value of PDF 2.0, written as its PDF 1.7 equivalent",
                                 pair.from);
                    }
                    value = QLatin1String(pair.to);
                }
            }
        }
        if (element && mapped({"L"}))
            list.insert("ListNumbering", CosObj::fromName(value.toLatin1()));
        else
            warnOptionNotApplicable("ListNumbering", "L", item.structType);
    }

    // NoteType into the FENote attributes.
    void readNoteType(CosDict &note) const
    {
        if (!options.hasOption(QStringLiteral("NoteType")))
            return;
        const QString value = options.getKeyword(
            QStringLiteral("NoteType"), QString(),
            {QStringLiteral("Footnote"), QStringLiteral("Endnote"), QStringLiteral("None")});
        if (element && mapped({"FENote"}))
            note.insert("NoteType", CosObj::fromName(value.toLatin1()));
        else
            warnOptionNotApplicable("NoteType", "FENote", item.structType);
    }

    // The position among the parent's kids, -1 for the end; artifacts take none.
    int readKidIndex(int idx) const
    {
        if (options.hasOption(QStringLiteral("index"))) {
            idx = options.getInt(QStringLiteral("index"), -1);
            // Checked before the artifact test, so an index below -1 throws for artifacts too,
            // while a valid one is only warned about and reset to -1.
            if (idx < -1)
                throwPdfException(PdfErrOptionValue,
                                  QStringLiteral("Option index must be -1 or more (got %1)").arg(idx));
            if (item.isArtifact) {
                qWarning("TeskPDF: begin_item option 'index' is not allowed for Artifact, ignored");
                idx = -1;
            }
        }
        return idx;
    }

    // The element's id, which must be unique in the document; a repeated one is dropped.
    void readElementId(const QHash<QByteArray, int> &structIds) const
    {
        if (!options.hasOption(QStringLiteral("id")))
            return;
        const QByteArray id = options.getString(QStringLiteral("id")).toUtf8();
        if (item.isArtifact) {
            qWarning("TeskPDF: begin_item option 'id' is not allowed for Artifact, ignored");
        } else if (!id.isEmpty()) {
            // structIds also holds the prefixed ids that the structure import registered, so a
            // clash with an imported element is found here as well. The new id is not registered
            // here, because the item has no index yet; begin_item does that after appending it.
            if (structIds.contains(id)) {
                qWarning("TeskPDF: structure element id '%s' is not unique, the second element gets no /ID",
                         id.constData());
            } else {
                item.elementId = id;
                item.entries.insert("ID", CosObj(id));
            }
        }
    }

    // The ids an element refers to; PDF 2.0 only, warned once per document below it.
    void readReferences(bool pdf20, bool &warnedRefBelow20) const
    {
        if (!options.hasOption(QStringLiteral("Ref")))
            return;
        const QStringList ids = splitOptionList(options.getRawString(QStringLiteral("Ref")), true);
        if (item.isArtifact) {
            qWarning("TeskPDF: begin_item option 'Ref' is not allowed for Artifact, ignored");
        } else if (!pdf20) {
            if (!warnedRefBelow20) {
                warnedRefBelow20 = true;
                qWarning("TeskPDF: begin_item option 'Ref' requires PDF 2.0, ignored");
            }
        } else {
            // The ids are collected without looking them up in structIds, so an id that no item
            // carries yet is accepted at this point. Empty ones are skipped.
            for (const QString &id : ids) {
                if (!id.isEmpty())
                    item.refIds.append(id.toUtf8());
            }
        }
    }
};

// Sets the item's /A from the non-empty attribute dictionaries, owners in the order layout,
// list, note, table: a single dictionary alone, several as an array.
void setAttributes(StructItem &item, CosDict &layout, CosDict &list, CosDict &note, CosDict &table)
{
    CosArray attributes;
    const std::pair<CosDict *, const char *> owners[] = {
        {&layout, "Layout"}, {&list, "List"}, {&note, "FENote"}, {&table, "Table"}};
    for (const auto &[dict, owner] : owners) {
        // This test has to precede the insertion of O, since with the owner key in it no
        // dictionary would count as empty. A cell with RowSpan 2 and no other attribute gets the
        // Table dictionary alone as its /A; with Placement as well, it gets an array of Layout and
        // then Table.
        if (dict->isEmpty())
            continue;
        dict->insert("O", CosObj::fromName(owner));
        attributes.append(CosObj(*dict));
    }
    if (attributes.size() == 1)
        item.entries.insert("A", attributes.first());
    else if (attributes.size() > 1)
        item.entries.insert("A", CosObj(attributes));
}

// Links item n as a kid of its parent (or of the root) at position idx, -1 for the end.
// Artifacts are no kids.
void linkItemIntoTree(QList<StructItem> &structItems, QList<int> &rootKids, int n, int idx)
{
    // The item must already stand at index n, because its parent and artifact flag are read from
    // the list.
    const StructItem &added = structItems[n];
    if (added.isArtifact)
        return;
    if (added.parentIndex < 0) {
        // The root's kids are elements without marked content between them, so there is no
        // kidOrder to keep in step here.
        insertKid(rootKids, idx, n,
                  "TeskPDF: begin_item index=%d, but the structure tree root has only %d children; appended");
    } else if (added.parentIndex < n) {
        // Reached only when the parent has a lower index than the item. This keeps the kid links
        // free of loops; an item naming itself or a later index as its parent is left unlinked.
        StructItem &parent = structItems[added.parentIndex];
        const int position = idx;
        if (insertKid(parent.kidItems, idx, n,
                      "TeskPDF: begin_item index=%d, but the parent has only %d children; appended")) {
            parent.kidOrder += 'K';
        } else {
            // Before the idx-th "K", so that the new kid precedes the one that had position idx.
            int seen = 0;
            // The idx option counts element kids, not the marked-content letters between them.
            // With kidOrder "MKMK" and idx 1, the second "K" is at position 3, and the result is
            // "MKMKK": the new kid comes after the second "M" and before the kid that used to
            // follow it.
            for (qsizetype i = 0; i < parent.kidOrder.size(); ++i) {
                if (parent.kidOrder[i] == 'K' && seen++ == position) {
                    parent.kidOrder.insert(i, 'K');
                    break;
                }
            }
        }
    }
}

} // namespace

// Builds the item in a local variable and appends it only after the options are read, so an option
// error adds no half-filled item to the tree. From then on the item is linked, pushed on openItems
// and made current, and with withContent its marked-content sequence replaces the one that was
// open. The returned id is the index plus one.
int PdfEngine::begin_item(const QString &tagName, const QString &optionText, bool withContent)
{
    requireDocument();
    if (!tagged)
        throwPdfException(PdfErrMissing, QStringLiteral("begin_item() requires begin_document(tagged=true)"));
    OptionList options(optionText);

    StructItem item;
    item.structType = tagName.toUtf8();
    // The comparison ignores case, so "artifact" is an artifact too. This flag, not the spelling
    // kept in structType, decides how the item is treated from here on.
    item.isArtifact = tagName.compare(QLatin1String("Artifact"), Qt::CaseInsensitive) == 0;

    CosDict layout;
    CosDict list;
    CosDict note;
    CosDict table;

    int p = currentItem;
    int idx = -1;
    // Items opened without options (the common case in long documents) skip the reading.
    if (!options.keys().isEmpty()) {
        const bool pdf20 = isPdf20();
        const ItemOptionReader reader{options, item, roleMap, !item.isArtifact};
        reader.readArtifactProperties();
        // Accepted and ignored.
        options.hasOption(QStringLiteral("inline"));
        p = reader.readParent(p, structItems.size());
        reader.readTexts();
        if (options.hasOption(QStringLiteral("associatedfiles"))) {
            const CosObj af = associatedFiles(options, "begin_item");
            if (af.kind != CosObj::Null)
                item.entries.insert("AF", af);
        }
        reader.readTableAttributes(table);
        reader.readLayoutPlacement(layout);
        // The CTM comes from the content on top of openContents, so that is touched only when a
        // box was given and page content is open. Otherwise the reader gets null, which matters to
        // it only with usercoordinates.
        const bool ctmNeeded = options.hasOption(QStringLiteral("BBox")) && pageContentOpen();
        reader.readBoundingBox(layout, ctmNeeded ? &openContents.back()->currentState().ctm : nullptr);
        reader.readListNumbering(list, pdf20, warnedListNumbering20);
        reader.readNoteType(note);
        idx = reader.readKidIndex(idx);
        reader.readElementId(structIds);
        reader.readReferences(pdf20, warnedRefBelow20);
    }

    // Parent resolution: an artifact is never a parent, its nearest element ancestor is.
    item.requestedParent = p;
    // requestedParent keeps the artifact, because closeItem has to return to it, while parentIndex
    // skips it for the tree. With item 0 a Sect and item 1 an Artifact inside it, an item begun
    // inside item 1 gets requestedParent 1 and parentIndex 0. Without an element ancestor
    // parentIndex ends at -1, the root.
    while (p >= 0 && p < structItems.size() && structItems[p].isArtifact)
        p = structItems[p].parentIndex;
    item.parentIndex = p;

    setAttributes(item, layout, list, note, table);

    const int n = int(structItems.size());
    structItems.append(std::move(item));
    // The local item was moved from, so the id is read from the list. The index is now final and
    // can be registered for the uniqueness check of later items.
    if (!structItems[n].elementId.isEmpty())
        structIds.insert(structItems[n].elementId, n);
    linkItemIntoTree(structItems, rootKids, n, idx);
    openItems.append(n);
    currentItem = n;
    // An item without content of its own leaves the sequence already open running. noOwnContent
    // records this, so that closeItem does not end a sequence which belongs to another item.
    if (withContent)
        beginMarkedContent(n);
    else
        structItems[n].noOwnContent = true;
    return n + 1;
}

// Expects that no sequence is open; both callers run closeMarkedContent first. An item can pass
// through here several times, because it gets a new sequence whenever a kid with content closes
// and the item resumes.
void PdfEngine::openItemSequence(PdfContent &c, int index)
{
    StructItem &item = structItems[index];
    if (item.isArtifact) {
        QByteArray properties;
        // The subtype is written only together with a type. A header gives /Artifact << /Type
        // /Pagination /Subtype /Header >> BDC, and an artifact without properties the shorter BMC
        // form.
        if (!item.artifactType.isEmpty()) {
            properties += " /Type /" + item.artifactType;
            if (!item.artifactSubtype.isEmpty())
                properties += " /Subtype /" + item.artifactSubtype;
        }
        if (!item.artifactBBox.isEmpty())
            properties += " /BBox " + item.artifactBBox;
        c.writeOp(properties.isEmpty() ? QByteArray("/Artifact BMC") : "/Artifact <<" + properties + " >> BDC");
        // An artifact takes no MCID and leaves no pending record, so closeMarkedContent ends it
        // with EMC even when nothing was drawn in it.
        markedContentOpen = true;
        return;
    }
    // The counter and mcidItems advance together, one owner per number, and mcids and kidOrder of
    // the item grow with them. closeMarkedContent takes back all four, so a change to one has to
    // be made in both places.
    const int m = c.nextMcid++;
    c.mcidItems.append(index);
    // The position of the page in the page list: the page being written is the last one.
    item.mcids.append(PageMcid{int(pageObjNums.size()) - 1, m});
    item.kidOrder += 'M';
    const QByteArray line = "/" + escapeName(item.structType) + " << /MCID " + QByteArray::number(m) + " >> BDC";
    c.writeOp(line);
    // The record covers the operator line and the one separator byte after it, measured back from
    // the end of the data, so it must be taken right after writeOp. If the data is 500 bytes long
    // after a 20-byte line, the offset is 479 and the length 21.
    c.pendingBdcLength = int(line.size()) + 1;
    c.pendingBdcOffset = int(c.data.size()) - int(line.size()) - 1;
    c.pendingItem = index;
    c.markedDrawn = false;
    markedContentOpen = true;
}

void PdfEngine::beginMarkedContent(int index)
{
    // With no page content open this does nothing, so an item begun between pages starts without a
    // sequence.
    if (!tagged || index < 0 || index >= structItems.size() || !pageContentOpen())
        return;
    closeMarkedContent();
    openItemSequence(*openContents.back(), index);
}

void PdfEngine::closeMarkedContent()
{
    if (!markedContentOpen || openContents.empty())
        return;
    PdfContent &c = *openContents.back();
    const int i = c.pendingItem;
    // The opening operator can be taken back only if nothing was drawn since and the item still
    // owns the last number given out; removing an earlier number would shift the owners of those
    // after it. The size test keeps the removal inside the data.
    if (c.pendingBdcOffset >= 0 && !c.markedDrawn && i >= 0 && i < structItems.size() && c.nextMcid > 0
        && !c.mcidItems.isEmpty() && c.mcidItems.last() == i
        && c.data.size() >= qsizetype(c.pendingBdcOffset) + c.pendingBdcLength) {
        // Just the operator is cut out, so bytes written after it that did not count as drawing
        // stay in the content. The freed number goes to the next sequence, which keeps the
        // numbering without gaps.
        c.data.remove(c.pendingBdcOffset, c.pendingBdcLength);
        --c.nextMcid;
        c.mcidItems.removeLast();
        StructItem &item = structItems[i];
        if (!item.mcids.isEmpty())
            item.mcids.removeLast();
        // The last "M" need not be the last letter, because begin_item links a new kid before it
        // closes the parent's sequence. A Sect with nothing drawn has "M", becomes "MK" when its
        // first kid is linked, and ends here as "K".
        const qsizetype last = item.kidOrder.lastIndexOf('M');
        if (last >= 0)
            item.kidOrder.remove(last, 1);
    } else {
        c.writeOp("EMC");
    }
    // The record must be cleared in both cases. An artifact sequence does not set it, so a stale
    // one would make the next close cut out an operator that is no longer at that offset.
    c.pendingBdcOffset = -1;
    c.pendingItem = -1;
    markedContentOpen = false;
}

// Items may be closed in any order. The closed item and those begun inside it leave openItems, the
// nearest ancestor still open becomes current, and its content resumes in a new sequence if the
// closed item had interrupted it.
void PdfEngine::closeItem(int id)
{
    if (!tagged)
        return;
    if (id < 1 || id > structItems.size())
        throwPdfException(PdfErrHandle, QStringLiteral("Invalid item id %1").arg(id));
    const int x = id - 1;
    const bool withContent = !structItems[x].noOwnContent;
    if (withContent)
        closeMarkedContent();
    // The requested parent is followed and not parentIndex, so that closing an item begun inside
    // an artifact returns to that artifact.
    int d = structItems[x].requestedParent;
    if (!openItems.isEmpty() && openItems.last() == x) {
        openItems.removeLast();
    } else {
        const qsizetype pos = openItems.lastIndexOf(x);
        if (pos >= 0) {
            // Entries above pos that were begun inside x go with it; the others stay.
            const auto begunInside = [this, x](int u) {
                // Climbs the requestedParent links, which must fall at each step, so the loop
                // ends. With x 2, item 5 begun in 4 and 4 begun in 2, the climb goes from 5 to 4,
                // finds link 2 and answers true. Once a link is below x, the climb can no longer
                // meet x.
                if (u <= x)
                    return false;
                while (true) {
                    const int link = structItems[u].requestedParent;
                    if (link < 0 || link >= u)
                        return false;
                    if (link == x)
                        return true;
                    if (link < x)
                        return false;
                    u = link;
                }
            };
            QList<int> kept;
            kept.reserve(openItems.size());
            for (qsizetype k = 0; k < openItems.size(); ++k) {
                const int u = openItems[k];
                // Items below pos stay open, and so do later ones begun elsewhere, for example
                // with an explicit parent option outside x.
                if (k == pos || (k > pos && begunInside(u)))
                    continue;
                kept.append(u);
            }
            openItems = std::move(kept);
        }
    }
    // The requested parent may have been closed before its kid, so the search goes up until it
    // meets an item still open. If it finds none, d ends at -1 and no item is current.
    while (d >= 0 && !openItems.contains(d)) {
        if (d >= structItems.size()) {
            d = -1;
            break;
        }
        const int link = structItems[d].requestedParent;
        // A link is followed only to a lower index, which guarantees that the search ends.
        d = link >= 0 && link < d ? link : -1;
    }
    currentItem = d;
    // When the closed item had no content of its own, the surrounding sequence was never
    // interrupted and simply goes on. Otherwise the ancestor gets a fresh MCID, since its earlier
    // sequence has ended.
    if (d >= 0 && withContent && pageContentOpen()) {
        closeMarkedContent();
        openItemSequence(*openContents.back(), d);
    }
}

// Removes from the items what ties them to the given page; the items themselves and their element
// kids stay. mcidItems lists the owners of the page's sequences, so only those items have their
// own marked content filtered.
void PdfEngine::forgetPageStructure(int pageIndex, const QList<int> &mcidItems)
{
    if (pageIndex < 0)
        return;
    // An item that resumed after its kids appears several times in the list; the set has it
    // filtered once.
    QSet<int> owners(mcidItems.cbegin(), mcidItems.cend());
    for (int index : owners) {
        if (index < 0 || index >= structItems.size())
            continue;
        StructItem &item = structItems[index];
        // The k-th "M" of kidOrder belongs to the k-th entry of mcids.
        QList<PageMcid> kept;
        QByteArray order;
        int m = 0;
        // Both lists are rebuilt in one pass so that they stay paired. With pages 0, 1, 1 in mcids
        // and "MKMM" in kidOrder, forgetting page 1 leaves the one entry of page 0 and "MK".
        for (char letter : std::as_const(item.kidOrder)) {
            if (letter == 'M') {
                if (m < item.mcids.size() && item.mcids[m].pageIndex == pageIndex) {
                    ++m;
                    continue;
                }
                // An "M" beyond the end of mcids has no entry to copy, but its letter is kept.
                if (m < item.mcids.size())
                    kept.append(item.mcids[m]);
                ++m;
            }
            order += letter;
        }
        item.mcids = std::move(kept);
        item.kidOrder = std::move(order);
    }
    // References inside placed forms are not listed in mcidItems, so the whole item list is
    // searched. They are reset to the unplaced state that the import gives them and not removed,
    // because linkPlacedStructure finds them by their position in streamMcrs, and a later
    // placement can fill them again.
    for (StructItem &item : structItems) {
        for (McrEntry &mcr : item.streamMcrs) {
            if (mcr.pageIndex == pageIndex) {
                mcr.pageIndex = -1;
                mcr.streamObjNum = 0;
            }
        }
    }
    // Cuts the list back to the pages before this one, so entries after pageIndex would go too; a
    // shorter list is left as it is.
    if (pageParentLists.size() > pageIndex)
        pageParentLists.resize(pageIndex);
}

} // namespace teskpdf
