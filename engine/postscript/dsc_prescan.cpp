/*
 * Finds the "%%" comments of a program in one forward walk and turns them into page starts, paper
 * sizes, boxes and orientations. scanDscComments cuts the text into lines and hands the comments
 * to DscScanner, which picks a reader by the section it is in and writes into the caller's
 * DscState. Trailer values wait in the scanner until finish(), which has to follow the last line
 * because only then is it known what the header left open. The free functions parse single values
 * and report bad input as a null box, an empty optional or -1. The finished DscState then answers
 * lookups by byte position and by medium name.
 */
#include "engine/postscript/dsc_prescan.h"

#include "engine/postscript/program_text.h"

#include <algorithm>
#include <cmath>

namespace teskpdf {

namespace {

// simplified() trims the ends and shrinks runs of whitespace to one space, so no part is empty,
// except that empty text still yields one empty part. Callers therefore check for the count they
// need.
QList<QByteArray> splitSimplified(const QByteArray &text)
{
    return text.simplified().split(' ');
}

bool toDouble(const QByteArray &text, double &value)
{
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}

bool startsWithAtEnd(const QByteArray &value)
{
    return value.startsWith("(atend)");
}

// The scan starts in Header. Defaults is entered from Header only and leads back to it, while Page
// and Trailer can follow any section.
enum class Section { Header, Defaults, Page, Trailer };

} // namespace

bool isValidPageSize(double width, double height)
{
    // A NaN fails these comparisons too, so it counts as invalid.
    return width >= 1 && width <= 14400 && height >= 1 && height <= 14400;
}

std::optional<DscMedia> paperSizeByName(const QByteArray &name)
{
    // The names are in lower case because the lookup lowers only the name asked for. Ledger is
    // tabloid turned on its side.
    static const DscMedia table[] = {{"a0", 2384, 3370},     {"a1", 1684, 2384},    {"a2", 1191, 1684},
                                     {"a3", 842, 1191},      {"a4", 595, 842},      {"a5", 420, 595},
                                     {"a6", 297, 420},       {"letter", 612, 792},  {"legal", 612, 1008},
                                     {"tabloid", 792, 1224}, {"ledger", 1224, 792}, {"executive", 522, 756},
                                     {"statement", 396, 612}};
    const QByteArray lower = name.toLower();
    for (const DscMedia &entry : table)
        if (entry.name == lower)
            return entry;
    return std::nullopt;
}

QRectF parseDscBox(const QByteArray &value)
{
    const QList<QByteArray> parts = splitSimplified(value);
    // Fields after the fourth are ignored.
    if (parts.size() < 4)
        return QRectF();
    double v[4];
    for (int i = 0; i < 4; ++i)
        if (!toDouble(parts[i], v[i]) || std::fabs(v[i]) >= 1000000)
            return QRectF();
    // "10 20 605 862" gives width 595 and height 842, so the result is (10, 20, 595, 842). Corners
    // given in reverse order make a negative side, which the size check turns into a null box.
    const double width = v[2] - v[0];
    const double height = v[3] - v[1];
    if (!isValidPageSize(width, height))
        return QRectF();
    return QRectF(v[0], v[1], width, height);
}

// A name in parentheses may contain spaces: "(A4 Plain) 595 842" gives "A4 Plain" and " 595 842".
// Without parentheses the name ends at the first space or tab.
std::pair<QByteArray, QByteArray> dscMediaName(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    if (text.startsWith('(')) {
        const qsizetype close = text.indexOf(')', 1);
        // With no closing parenthesis everything left is the name and the rest is empty, so
        // parseMediaEntry refuses such an entry for want of a size.
        if (close < 0)
            return {text.mid(1), QByteArray()};
        return {text.mid(1, close - 1), text.mid(close + 1)};
    }
    qsizetype end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t')
        ++end;
    return {text.left(end), text.mid(end)};
}

std::optional<DscMedia> parseMediaEntry(const QByteArray &value)
{
    const auto [name, rest] = dscMediaName(value);
    const QList<QByteArray> parts = splitSimplified(rest);
    // Only the two fields after the name are read; a weight, colour or type behind them is
    // ignored.
    if (name.isEmpty() || parts.size() < 2)
        return std::nullopt;
    DscMedia media;
    media.name = name;
    if (!toDouble(parts[0], media.width) || !toDouble(parts[1], media.height)
        || !isValidPageSize(media.width, media.height))
        return std::nullopt;
    return media;
}

// Matches the start of the word in any case, so "Landscape" gives 1, and text after it does no
// harm.
int parseOrientation(const QByteArray &value)
{
    const QByteArray text = value.trimmed().toLower();
    if (text.startsWith("portrait"))
        return 0;
    if (text.startsWith("landscape"))
        return 1;
    return -1;
}

// Names that the paper table lacks are skipped, and the others keep their order.
void addPaperSizes(const QByteArray &value, QList<DscMedia> &list)
{
    for (const QByteArray &part : splitSimplified(value))
        if (const auto media = paperSizeByName(part))
            list.append(*media);
}

int DscState::pageIndexAt(std::int64_t position) const
{
    // The last page whose start is at or before the position.
    const auto it = std::upper_bound(pages.cbegin(), pages.cend(), position,
                                     [](std::int64_t pos, const DscPage &page) { return pos < page.start; });
    // upper_bound finds the first page that starts after the position, and the one before it is
    // wanted. With starts 100, 500 and 900, position 500 finds index 2 and returns 1, while
    // position 50 finds index 0 and returns -1. The binary search relies on ascending starts.
    return int(it - pages.cbegin()) - 1;
}

std::optional<DscMedia> DscState::findMedia(const QByteArray &name) const
{
    if (name.isEmpty())
        return std::nullopt;
    for (const DscMedia &entry : media)
        if (entry.name == name)
            return entry;
    // A second pass, so that an exact match further down the list beats an earlier one that
    // differs in case. The document's own entries also come before the built-in table, so a size
    // it gives for "A4" wins.
    const QByteArray lower = name.toLower();
    for (const DscMedia &entry : media)
        if (entry.name.toLower() == lower)
            return entry;
    return paperSizeByName(name);
}

namespace {

// One pass over the DSC comments of a program: the scanner keeps the section it is in and the
// values the trailer may supply, and each step reads one kind of comment.
class DscScanner {
public:
    explicit DscScanner(DscState &state) : state(state) {}

    // Reads one "%%" comment line (without its end of line) that starts at lineStart.
    void readComment(const QByteArray &line, qsizetype lineStart)
    {
        if (line.startsWith("%%+")) {
            readContinuation(line);
            return;
        }
        // Any other comment ends the run of "%%+" lines; the DocumentMedia readers switch it on
        // again further down.
        continuationAllowed = false;

        const qsizetype colon = line.indexOf(':');
        // In "%%Page: 1 1" the colon is at index 6, so four characters from index 2 give "Page". A
        // comment without a colon, such as "%%Trailer", is all keyword and has an empty value.
        const QByteArray keyword = colon < 0 ? line.mid(2).trimmed() : line.mid(2, colon - 2);
        const QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed();

        // trackNesting has to run before the nesting test, or the closing comment of an embedded
        // document would be skipped and the count would never come down.
        if (trackNesting(keyword) || nesting > 0)
            return;
        if (changeSection(keyword, lineStart))
            return;
        // Tested ahead of the section readers because a feature can stand in the setup part as
        // well as on a page.
        if (keyword == "BeginFeature" || keyword == "IncludeFeature") {
            readFeatureOrientation(value);
            return;
        }
        const bool atEnd = startsWithAtEnd(value);
        switch (section) {
        case Section::Header: readHeaderComment(keyword, value, atEnd); break;
        case Section::Defaults: readDefaultsComment(keyword, value); break;
        case Section::Page: readPageComment(keyword, value, atEnd); break;
        case Section::Trailer: readTrailerComment(keyword, value); break;
        }
    }

    // A line that is no DSC comment ends a run of continuation lines.
    void endContinuation() { continuationAllowed = false; }

    // Applies the trailer's values where the header deferred them or gave none, and the paper
    // sizes where no media was listed at all.
    void finish()
    {
        // The paper sizes are the last resort: they apply only when neither header nor trailer
        // listed a medium. They are copied first, and the next step leaves them alone because
        // trailerMedia is then empty.
        if (state.media.isEmpty() && trailerMedia.isEmpty())
            state.media = paperList;
        if ((mediaAtEnd || state.media.isEmpty()) && !trailerMedia.isEmpty())
            state.media = trailerMedia;
        // A box that parsed has sides of at least 1 and is never null, so null reliably means that
        // none was given or it was malformed.
        if ((boxAtEnd || state.documentBox.isNull()) && !trailerBox.isNull())
            state.documentBox = trailerBox;
        if ((orientationAtEnd || state.documentOrientation == -1) && trailerOrientation != -1)
            state.documentOrientation = trailerOrientation;
    }

private:
    // "%%+" continues a DocumentMedia list, outside embedded documents only.
    void readContinuation(const QByteArray &line)
    {
        if (continuationAllowed && nesting == 0) {
            // A continuation line that does not parse is passed over without ending the run, so
            // the lines after it still count.
            if (const auto media = parseMediaEntry(line.mid(3))) {
                if (section == Section::Trailer)
                    trailerMedia.append(*media);
                else
                    state.media.append(*media);
            }
        } else {
            continuationAllowed = false;
        }
    }

    // Counts embedded documents and data blocks, whose comments are not the program's own.
    // Returns whether the keyword was one of their bounds.
    bool trackNesting(const QByteArray &keyword)
    {
        if (keyword == "BeginDocument" || keyword == "BeginData" || keyword == "BeginBinary") {
            ++nesting;
            return true;
        }
        if (keyword == "EndDocument" || keyword == "EndData" || keyword == "EndBinary") {
            // Held at 0 because a stray end would otherwise make it -1, and the next begin would
            // only bring it back to 0, letting the embedded comments through as the program's own.
            nesting = std::max(0, nesting - 1);
            return true;
        }
        return false;
    }

    // Page, Trailer and the bounds of the defaults section. Returns whether the keyword was one.
    bool changeSection(const QByteArray &keyword, qsizetype lineStart)
    {
        // Pages are appended in the order of their lines, which keeps the start offsets ascending
        // as pageIndexAt needs.
        if (keyword == "Page") {
            DscPage page;
            page.start = lineStart;
            state.pages.append(page);
            section = Section::Page;
            return true;
        }
        if (keyword == "Trailer") {
            section = Section::Trailer;
            return true;
        }
        if (keyword == "BeginDefaults" && section == Section::Header) {
            section = Section::Defaults;
            return true;
        }
        if (keyword == "EndDefaults" && section == Section::Defaults) {
            section = Section::Header;
            return true;
        }
        return false;
    }

    // An orientation feature sets the page's orientation, or before the pages the default one.
    void readFeatureOrientation(const QByteArray &value)
    {
        if (!value.startsWith("*PageOrientation ") && !value.startsWith("*Orientation "))
            return;
        // In "*PageOrientation Landscape" the first space is at index 16, so parsing starts at
        // "Landscape".
        const int orientation = parseOrientation(value.mid(value.indexOf(' ') + 1));
        if (orientation == -1)
            return;
        if (section == Section::Page) {
            // In the Page section the list has at least one page, since changeSection appends it
            // before switching. Whichever comes first on the page, this feature or a valid
            // %%PageOrientation, is kept.
            if (state.pages.last().orientation == -1)
                state.pages.last().orientation = orientation;
        } else if (section != Section::Trailer && state.defaultPageOrientation == -1) {
            state.defaultPageOrientation = orientation;
        }
    }

    // The first DocumentMedia, BoundingBox and Orientation of the header count; "(atend)"
    // defers them to the trailer.
    void readHeaderComment(const QByteArray &keyword, const QByteArray &value, bool atEnd)
    {
        if (keyword == "DocumentMedia") {
            readFirstHeaderValue(seenMedia, mediaAtEnd, atEnd, [&] {
                if (const auto media = parseMediaEntry(value))
                    state.media.append(*media);
                // Set even when the first entry did not parse, so a list whose entries all stand
                // on "%%+" lines is read. A deferred comment does not get here, and its
                // continuation lines are ignored.
                continuationAllowed = true;
            });
        } else if (keyword == "BoundingBox") {
            readFirstHeaderValue(seenBox, boxAtEnd, atEnd, [&] { state.documentBox = parseDscBox(value); });
        } else if (keyword == "Orientation") {
            readFirstHeaderValue(seenOrientation, orientationAtEnd, atEnd,
                                 [&] { state.documentOrientation = parseOrientation(value); });
        } else if (keyword == "DocumentPaperSizes" && paperList.isEmpty()) {
            addPaperSizes(value, paperList);
        }
    }

    // Only the first of a header comment counts; "(atend)" there defers the value to the trailer.
    template <typename Read>
    static void readFirstHeaderValue(bool &seen, bool &deferred, bool atEnd, Read read)
    {
        if (seen)
            return;
        // Marked before the value is parsed, so a malformed first comment still shuts out later
        // header ones. Its value stays unset, which lets finish() take the trailer's.
        seen = true;
        if (atEnd)
            deferred = true;
        else
            read();
    }

    // Here a later comment replaces an earlier one, and also an orientation that a feature set
    // before.
    void readDefaultsComment(const QByteArray &keyword, const QByteArray &value)
    {
        if (keyword == "PageMedia")
            state.defaultPageMedia = dscMediaName(value).first;
        else if (keyword == "PageOrientation")
            state.defaultPageOrientation = parseOrientation(value);
        else if (keyword == "PageBoundingBox")
            state.defaultPageBox = parseDscBox(value);
    }

    // The first media, orientation and bounding box of a page count.
    void readPageComment(const QByteArray &keyword, const QByteArray &value, bool atEnd)
    {
        DscPage &page = state.pages.last();
        if ((keyword == "PageMedia" || keyword == "PaperSize") && page.media.isEmpty())
            page.media = dscMediaName(value).first;
        else if (keyword == "PageOrientation" && page.orientation == -1)
            page.orientation = parseOrientation(value);
        else if (keyword == "PageBoundingBox" && page.box.isNull() && !atEnd)
            page.box = parseDscBox(value);
    }

    // The trailer's values are kept apart until finish() decides whether they apply.
    void readTrailerComment(const QByteArray &keyword, const QByteArray &value)
    {
        if (keyword == "DocumentMedia") {
            // Once the trailer has an entry, further DocumentMedia comments are ignored together
            // with their "%%+" lines, because the run is not switched on again for them.
            if (trailerMedia.isEmpty()) {
                if (const auto media = parseMediaEntry(value))
                    trailerMedia.append(*media);
                continuationAllowed = true;
            }
        } else if (keyword == "BoundingBox") {
            if (trailerBox.isNull())
                trailerBox = parseDscBox(value);
        } else if (keyword == "Orientation") {
            if (trailerOrientation == -1)
                trailerOrientation = parseOrientation(value);
        } else if (keyword == "DocumentPaperSizes" && paperList.isEmpty()) {
            addPaperSizes(value, paperList);
        }
    }

    // A reference, so the state must outlive the scanner.
    DscState &state;
    Section section = Section::Header;
    int nesting = 0;
    bool continuationAllowed = false;
    bool seenMedia = false, seenBox = false, seenOrientation = false;
    bool mediaAtEnd = false, boxAtEnd = false, orientationAtEnd = false;
    QList<DscMedia> trailerMedia;
    QRectF trailerBox;
    int trailerOrientation = -1;
    // Shared by header and trailer: the first DocumentPaperSizes that names a known paper fills
    // it, and later ones are ignored.
    QList<DscMedia> paperList;
};

} // namespace

DscState scanDscComments(const QByteArray &text)
{
    DscState state;
    DscScanner scanner(state);
    const char *data = text.constData();
    const qsizetype size = text.size();
    qsizetype pos = 0;
    qsizetype givenBackTo = 0;
    while (pos < size) {
        const qsizetype lineStart = pos;
        // Only text before the current line is given back, and only once at least kProgramTextStep
        // bytes have gathered, so the call is not made for every line.
        if (lineStart - givenBackTo >= kProgramTextStep) {
            programTextGiveBack(text, givenBackTo, lineStart);
            givenBackTo = lineStart;
        }
        while (pos < size && data[pos] != '\n' && data[pos] != '\r')
            ++pos;
        const qsizetype lineEnd = pos;
        if (pos < size) {
            // CR LF counts as one line end, and a lone CR or LF as one each. Taking CR LF as two
            // would put an empty line after each comment, which would end every run of "%%+"
            // lines.
            if (data[pos] == '\r' && pos + 1 < size && data[pos + 1] == '\n')
                pos += 2;
            else
                ++pos;
        }
        // The length leaves out the line end. The line passed on below wraps the program's own
        // bytes without copying them, so it is valid only while the text is; the readers keep
        // parts cut from it, not the line itself.
        const qsizetype length = lineEnd - lineStart;
        // The length is tested first, so both index reads stay within the line. A bare "%%" is
        // treated as an ordinary line.
        if (length <= 2 || data[lineStart] != '%' || data[lineStart + 1] != '%')
            scanner.endContinuation();
        else
            scanner.readComment(QByteArray::fromRawData(data + lineStart, length), lineStart);
    }
    // The rest of the text, which reaches no step, is given back as well: the job reads the
    // text again from its start, and the tail would otherwise stay resident all along.
    programTextGiveBack(text, givenBackTo, size);
    scanner.finish();
    return state;
}

} // namespace teskpdf
