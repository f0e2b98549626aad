// The text analysis of StructDevice: the glyphs of a page grouped by writing direction, then
// words by gaps wider than a tenth of the text size, lines by baseline, blocks by spacing and
// overlap, all blocks ordered from top to bottom.
#include "engine/devices/struct_device.h"

#include "engine/context/engine_context.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace teskpdf {

namespace {

// The gap between two glyphs of a line, as a fraction of the text size, above which they
// belong to two words: kerning stays below it, a word space made by positioning lies above it
// (a space glyph is about a quarter to a third of the size wide). Text extractors judge so.
constexpr double kWordGapFraction = 0.1;

// Orders NaN below everything so that sorting stays well defined.
double sortKey(double v)
{
    return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
}

struct Word {
    QString text;
    double x0 = 0, end = 0, yLow = 0, yHigh = 0, baseline = 0, size = 0;
    int font = 0;
    int color = 0;
    bool spaceAfter = false;
    // The glyphs' texts in drawing order, and where the first and the last glyph stand.
    QList<QString> glyphs;
    double firstU = 0, lastU = 0;
    // Letters of right-to-left and of left-to-right scripts.
    int rightToLeft = 0, leftToRight = 0;
};

bool isRightToLeft(QChar::Direction direction)
{
    return direction == QChar::DirR || direction == QChar::DirAL;
}

// Counts the word's letters by writing direction and, for a word of a right-to-left script whose
// glyphs were drawn from left to right (as shaping engines emit them), puts its text in reading
// order: the glyphs taken from right to left, digits and left-to-right letters within it kept
// in their own order. Each glyph's text stays whole (a ligature's letters are in reading order).
void orderRightToLeft(Word &word)
{
    for (const QChar ch : std::as_const(word.text)) {
        const QChar::Direction direction = ch.direction();
        if (isRightToLeft(direction))
            ++word.rightToLeft;
        else if (direction == QChar::DirL)
            ++word.leftToRight;
    }
    if (word.rightToLeft == 0 || word.lastU <= word.firstU || word.glyphs.size() < 2)
        return;
    const auto keepsOrder = [](const QString &glyph) {
        bool strongOrDigit = false;
        for (const QChar ch : glyph) {
            const QChar::Direction direction = ch.direction();
            if (isRightToLeft(direction))
                return false;
            strongOrDigit = strongOrDigit || direction == QChar::DirL || direction == QChar::DirEN
                            || direction == QChar::DirAN;
        }
        return strongOrDigit;
    };
    QString text;
    text.reserve(word.text.size());
    qsizetype i = word.glyphs.size() - 1;
    while (i >= 0) {
        if (!keepsOrder(word.glyphs[i])) {
            text += word.glyphs[i--];
            continue;
        }
        qsizetype first = i;
        while (first > 0 && keepsOrder(word.glyphs[first - 1]))
            --first;
        for (qsizetype k = first; k <= i; ++k)
            text += word.glyphs[k];
        i = first - 1;
    }
    word.text = text;
}

// Letter spacing (Tc, or glyphs placed one by one) sets every letter of a line apart, often by
// more than the gap that tells words apart. Per stretch of runs along one baseline, the lower
// quartile of the gaps between neighbouring letters is that spacing when it exceeds the word gap
// (0 otherwise, for text set without it); the word gap is then measured beyond it. One value a
// run.
template <typename Along, typename Across>
QList<double> letterSpacingOfRuns(const QList<StructTextRun> &runs, Along alongU, Across acrossV)
{
    QList<double> spacing(runs.size(), 0.0);
    std::vector<double> gaps;
    qsizetype start = 0;
    double baseline = 0, size = 0, previousEnd = 0;
    bool previousLetter = false;
    const auto close = [&](qsizetype end) {
        if (gaps.size() >= 3) {
            const auto quartile = gaps.begin() + qsizetype(gaps.size() / 4);
            std::nth_element(gaps.begin(), quartile, gaps.end());
            if (std::isfinite(*quartile) && *quartile > kWordGapFraction * size)
                std::fill(spacing.begin() + start, spacing.begin() + end, *quartile);
        }
        gaps.clear();
        start = end;
    };
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const StructTextRun &run = runs[i];
        const double u = alongU(run);
        const double v = acrossV(run);
        const double gap = u - previousEnd;
        const bool continues = i > start && std::abs(v - baseline) < 0.3 * std::max(size, run.size) && gap > -size
                               && gap < 4 * std::max(size, run.size);
        if (!continues) {
            close(i);
            baseline = v;
            size = run.size;
            previousLetter = false;
        } else if (!run.isSpace && previousLetter) {
            gaps.push_back(gap);
        }
        size = std::max(size, run.size);
        previousEnd = u + run.advance;
        previousLetter = !run.isSpace;
    }
    close(runs.size());
    return spacing;
}

struct Line {
    QList<int> words;
    double baseline = 0, size = 0, x0 = 0, end = 0, yLow = 0, yHigh = 0;
};

struct Block {
    QList<int> lines;
    double x0 = 0, end = 0, yLow = 0, yHigh = 0;
    double minSize = 1e9, maxSize = 0;
};

} // namespace

bool analyzeTextGroup(const QList<StructTextRun> &runs, double angle, double lineTolerance,
                      QList<StructOutputBlock> &blocks, qint64 &comparisons, qint64 budget)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    auto alongU = [&](const StructTextRun &r) { return r.x * c + r.y * s; };
    auto acrossV = [&](const StructTextRun &r) { return r.y * c - r.x * s; };

    // Words.
    const QList<double> letterSpacing = letterSpacingOfRuns(runs, alongU, acrossV);
    QList<Word> words;
    Word word;
    bool open = false;
    double previousEnd = 0;
    auto closeWord = [&] {
        if (open && !word.text.trimmed().isEmpty()) {
            orderRightToLeft(word);
            word.glyphs.clear();
            words.append(word);
        }
        open = false;
    };
    for (qsizetype r = 0; r < runs.size(); ++r) {
        const StructTextRun &run = runs[r];
        const double u = alongU(run);
        const double v = acrossV(run);
        const bool sameLine = open && std::abs(v - word.baseline) < 0.3 * word.size;
        const double gap = open ? u - previousEnd : 0;
        // A word space made by positioning (a TJ offset, a Td move) instead of a space glyph is
        // a gap wider than a fraction of the size beyond the line's letter spacing.
        const double threshold = kWordGapFraction * (open ? std::max(word.size, run.size) : run.size)
                                 + letterSpacing[r];
        const bool continues = sameLine && gap > -word.size && gap <= threshold;
        if (run.isSpace) {
            if (open) {
                word.spaceAfter = true;
                closeWord();
            }
        } else {
            if (!continues) {
                if (sameLine && gap > threshold)
                    word.spaceAfter = true;
                closeWord();
                word = Word();
                word.x0 = u;
                word.baseline = v;
                word.font = run.font;
                word.size = run.size;
                word.color = run.color;
                word.yLow = v - 0.25 * run.size;
                word.yHigh = v + 0.85 * run.size;
                word.firstU = u;
                open = true;
            }
            word.text += run.text;
            word.glyphs.append(run.text);
            word.lastU = u;
            word.end = u + run.advance;
            word.size = std::max(word.size, run.size);
            word.yLow = std::min(word.yLow, v - 0.25 * run.size);
            word.yHigh = std::max(word.yHigh, v + 0.85 * run.size);
        }
        previousEnd = u + run.advance;
    }
    closeWord();

    // Lines: a word joins the most recent line whose baseline lies within 0.3 × that line's
    // size. The index by baseline narrows the candidates to the window of the largest line
    // size; the most recent match among them is the one the backward search finds.
    QList<Line> lines;
    std::multimap<double, int> byBaseline;
    double largestSize = 0;
    for (int w = 0; w < words.size(); ++w) {
        const Word &wd = words[w];
        int found = -1;
        if (std::isfinite(wd.baseline)) {
            auto first = byBaseline.begin();
            auto last = byBaseline.end();
            const double reach = 0.3 * largestSize * (1 + 1e-9) + 1e-9;
            if (std::isfinite(reach)) {
                first = byBaseline.lower_bound(wd.baseline - reach);
                last = byBaseline.upper_bound(wd.baseline + reach);
            }
            for (auto it = first; it != last; ++it) {
                if (++comparisons > budget)
                    return false;
                const Line &line = lines[it->second];
                if (it->second > found && std::abs(line.baseline - wd.baseline) < 0.3 * line.size)
                    found = it->second;
            }
        }
        if (found < 0) {
            Line line;
            line.baseline = wd.baseline;
            line.size = wd.size;
            line.x0 = wd.x0;
            line.end = wd.end;
            line.yLow = wd.yLow;
            line.yHigh = wd.yHigh;
            found = int(lines.size());
            lines.append(line);
            if (std::isfinite(wd.baseline))
                byBaseline.emplace(wd.baseline, found);
        }
        Line &line = lines[found];
        line.words.append(w);
        line.x0 = std::min(line.x0, wd.x0);
        line.yLow = std::min(line.yLow, wd.yLow);
        line.end = std::max(line.end, wd.end);
        line.yHigh = std::max(line.yHigh, wd.yHigh);
        line.size = std::max(line.size, wd.size);
        if (line.size > largestSize)
            largestSize = line.size;
    }
    QList<int> order(lines.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return sortKey(lines[a].baseline) > sortKey(lines[b].baseline); });

    // Blocks.
    QList<Block> groupBlocks;
    for (int index : order) {
        const Line &line = lines[index];
        bool joins = false;
        if (!groupBlocks.isEmpty()) {
            const Block &block = groupBlocks.last();
            const Line &previous = lines[block.lines.last()];
            const double drop = previous.baseline - line.baseline;
            joins = drop >= 0 && drop < lineTolerance * std::min(previous.size, line.size) && block.end > line.x0
                    && line.end > block.x0;
        }
        if (!joins) {
            Block block;
            block.x0 = line.x0;
            block.end = line.end;
            block.yLow = line.yLow;
            block.yHigh = line.yHigh;
            groupBlocks.append(block);
        }
        Block &block = groupBlocks.last();
        block.lines.append(index);
        block.x0 = std::min(block.x0, line.x0);
        block.yLow = std::min(block.yLow, line.yLow);
        block.end = std::max(block.end, line.end);
        block.yHigh = std::max(block.yHigh, line.yHigh);
        for (int w : line.words) {
            block.minSize = std::min(block.minSize, words[w].size);
            block.maxSize = std::max(block.maxSize, words[w].size);
        }
    }

    // Back to page space.
    auto turnBack = [&](double u, double v) { return QPointF(u * c - v * s, u * s + v * c); };
    auto boxOf = [&](double x0, double x1, double y0, double y1, double &minX, double &maxX, double &minY,
                     double &maxY) {
        const QPointF corners[4] = {turnBack(x0, y0), turnBack(x1, y0), turnBack(x0, y1), turnBack(x1, y1)};
        minX = maxX = corners[0].x();
        minY = maxY = corners[0].y();
        for (const QPointF &p : corners) {
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
    };
    for (const Block &block : groupBlocks) {
        StructOutputBlock out;
        boxOf(block.x0, block.end, block.yLow, block.yHigh, out.minX, out.maxX, out.minY, out.maxY);
        out.minSize = block.minSize;
        out.maxSize = block.maxSize;
        out.angle = angle;
        const QPointF corner = turnBack(block.x0, block.yHigh);
        out.cornerX = corner.x();
        out.cornerY = corner.y();
        out.width = block.end - block.x0;
        out.height = block.yHigh - block.yLow;
        for (int index : block.lines) {
            QList<int> order = lines[index].words;
            // A line mostly of right-to-left script is read from its right end; the space after
            // a word is then the one that was after its left neighbour.
            int rightToLeft = 0, leftToRight = 0;
            for (int w : order) {
                rightToLeft += words[w].rightToLeft;
                leftToRight += words[w].leftToRight;
            }
            QList<bool> spaceAfter;
            if (rightToLeft > leftToRight && order.size() > 1) {
                std::stable_sort(order.begin(), order.end(),
                                 [&](int a, int b) { return sortKey(words[a].x0) > sortKey(words[b].x0); });
                for (qsizetype k = 0; k < order.size(); ++k)
                    spaceAfter.append(k + 1 < order.size() ? words[order[k + 1]].spaceAfter
                                                           : words[order[0]].spaceAfter);
            }
            QList<StructOutputWord> outLine;
            for (qsizetype k = 0; k < order.size(); ++k) {
                const Word &wd = words[order[k]];
                StructOutputWord ow;
                ow.text = wd.text;
                ow.font = wd.font;
                boxOf(wd.x0, wd.end, wd.yLow, wd.yHigh, ow.minX, ow.maxX, ow.minY, ow.maxY);
                ow.baselineY = wd.x0 * s + wd.baseline * c;
                ow.size = wd.size;
                ow.spaceAfter = spaceAfter.isEmpty() ? wd.spaceAfter : spaceAfter[k];
                ow.color = wd.color;
                outLine.append(ow);
            }
            out.lines.append(outLine);
        }
        blocks.append(std::move(out));
    }
    return true;
}

void StructDevice::writeTextStructure()
{
    if (textRuns.isEmpty())
        return;
    PsReporter &r = currentReporter();
    // Groups by angle, in the order they were opened. The usual page has one: its runs are
    // analysed where they are; with more, each group's runs are moved into a list of its own.
    QList<double> angles;
    QList<qsizetype> groupOfRun;
    groupOfRun.reserve(textRuns.size());
    qint64 comparisons = 0;
    bool withinBudget = true;
    for (const StructTextRun &run : std::as_const(textRuns)) {
        qsizetype group = -1;
        for (qsizetype g = 0; g < angles.size(); ++g) {
            if (++comparisons > textStructureBudget) {
                withinBudget = false;
                break;
            }
            if (std::abs(run.angle - angles[g]) < 0.0087) {
                group = g;
                break;
            }
        }
        if (!withinBudget)
            break;
        if (group < 0) {
            angles.append(run.angle);
            group = angles.size() - 1;
        }
        groupOfRun.append(group);
    }
    QList<QList<StructTextRun>> groups;
    if (withinBudget && angles.size() > 1) {
        groups.resize(angles.size());
        for (qsizetype i = 0; i < textRuns.size(); ++i)
            groups[groupOfRun[i]].append(std::move(textRuns[i]));
    }
    QList<StructOutputBlock> blocks;
    for (qsizetype g = 0; withinBudget && g < angles.size(); ++g)
        withinBudget = analyzeTextGroup(groups.isEmpty() ? textRuns : groups[g], angles[g], r.layoutTolerance(), blocks,
                                        comparisons, textStructureBudget);
    textRuns.clear();
    if (!withinBudget) {
        logMessage(QStringLiteral("PSEngine WARNING: page %1: text structure left out, too much text").arg(pageNumber));
        return;
    }

    std::stable_sort(blocks.begin(), blocks.end(), [](const StructOutputBlock &a, const StructOutputBlock &b) {
        return sortKey(a.maxY) > sortKey(b.maxY);
    });
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30, minSize = 1e30, maxSize = 0;
    for (const StructOutputBlock &block : std::as_const(blocks)) {
        minX = std::min(minX, block.minX);
        maxX = std::max(maxX, block.maxX);
        minY = std::min(minY, block.minY);
        maxY = std::max(maxY, block.maxY);
        minSize = std::min(minSize, block.minSize);
        maxSize = std::max(maxSize, block.maxSize);
    }
    r.beginTextBlock(float(minX), float(maxX), float(minY), float(maxY), float(minSize), float(maxSize));
    for (const StructOutputBlock &block : std::as_const(blocks)) {
        if (std::abs(block.angle) > 1e-9)
            r.lineRotation(float(block.angle * 180 / M_PI), float(block.cornerX), float(block.cornerY),
                           float(block.width), float(block.height));
        r.beginLine(0, float(block.minX), float(block.maxX), float(block.minY), float(block.maxY), float(block.minSize),
                    float(block.maxSize));
        for (const QList<StructOutputWord> &line : block.lines) {
            r.beginWord(0);
            for (const StructOutputWord &word : line) {
                writeColor(textColors.at(word.color), lastAlpha < 0 ? 1 : lastAlpha);
                r.glyph(float(word.minX), float(word.maxX), float(word.minY), float(word.maxY), float(word.baselineY),
                        textFonts.at(word.font), float(word.size), word.spaceAfter, word.text.toUtf8());
            }
            r.endWord();
        }
        r.endLine();
    }
    r.endTextBlock();
}

} // namespace teskpdf
