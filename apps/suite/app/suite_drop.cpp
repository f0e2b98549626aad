/*
 * Turns a dropped path into a decision: open, ask, install first or refuse. `decide` derives the
 * type from the file name, gathers the programs that open it with `programsFor`, and then follows
 * the tile dropped on, a question to the user or the default program, in that order. `withProgram`
 * converts a chosen program's availability into the kind of decision, while `options` describes
 * each choice for a question. `dragHint` applies the same rules ahead of the drop, so a change to
 * the order in `decide` must be matched there. Everything is computed from the context passed in,
 * with no state kept between calls.
 */
#include "apps/suite/app/suite_drop.h"

#include "apps/suite/app/suite_catalog.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SuiteDrop", text);
}

} // namespace

// Three independent reasons to ask, tested in turn. Only the first respects `noAsk`: with "svg" in
// that list, Alt with several programs or an installed "teskvector" still leads to a question.
bool SuiteDropContext::shouldAsk(const QString &type, const QStringList &programs) const
{
    if (catalog && !noAsk.contains(type)) {
        for (const QString &id : programs) {
            const SuiteProduct *product = catalog->product(id);
            if (product && product->ask.contains(type))
                return true;
        }
    }
    if (ask && programs.size() > 1)
        return true;
    if (type == QLatin1String("svg")) {
        // The entry is looked up with `constFind` because `Installed` is 0: a plain `value()` on a
        // missing id would also give 0 and pass for installed.
        const auto vector = availability.constFind(QStringLiteral("teskvector"));
        return vector != availability.constEnd() && *vector == Installed;
    }
    return false;
}

namespace SuiteDrop {

// Takes what follows the last dot of the file name alone, so dots in folder names do not count.
// "a.tar.GZ" gives "gz" and ".profile" gives "profile"; "README" and "name." give an empty type.
QString typeOf(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// The ids come in catalogue order, which later serves as the tie-break for the default. The type
// is compared exactly, so it must be lower-case and without a dot, as `typeOf` returns it.
QStringList programsFor(const SuiteDropContext &context, const QString &type)
{
    QStringList ids;
    if (!context.catalog || type.isEmpty())
        return ids;
    for (const SuiteProduct &product : context.catalog->products) {
        // A product without an availability entry is left out altogether, so later lookups for
        // these ids find a real value.
        if (product.group == QStringLiteral("online") || !context.availability.contains(product.id))
            continue;
        if (product.opens.contains(type))
            ids << product.id;
    }
    return ids;
}

QString defaultProgram(const SuiteDropContext &context, const QString &type)
{
    const QStringList ids = programsFor(context, type);
    // A program that can be neither opened nor installed now is the default only when no
    // other program opens the type.
    QStringList usable;
    for (const QString &id : ids) {
        // Coming-soon programs stay in the running here; only `NotOffered` ones are set aside. If
        // A is not offered and B is coming soon, B becomes the default even when A lists the type
        // in `defaults`.
        if (context.availability.value(id, ComingSoon) != NotOffered)
            usable << id;
    }
    const QStringList &candidates = usable.isEmpty() ? ids : usable;
    for (const QString &id : candidates) {
        // The catalogue needs no null test here: without one `programsFor` returns nothing and the
        // loop does not run.
        const SuiteProduct *product = context.catalog->product(id);
        if (product && product->defaults.contains(type))
            return id;
    }
    // With no program claiming the type as its default, the first in catalogue order wins.
    return candidates.isEmpty() ? QString() : candidates.first();
}

QString programName(const SuiteDropContext &context, const QString &id)
{
    const SuiteProduct *product = context.catalog ? context.catalog->product(id) : nullptr;
    return product ? product->name : id;
}

QString sentence(const QString &type, const QString &programId, const QString &programName)
{
    struct Row {
        const char *types; // blank-separated
        const char *program;
        const char *text;
    };
    // The table holds untranslated texts that are only marked for the translation tools. They are
    // translated on lookup, so a language change takes effect although the table is built once.
    static const Row rows[] = {
        {"pdf", "teskpdf",
         QT_TRANSLATE_NOOP("SuiteDrop", "View, comment, make accessible. The appearance stays the same.")},
        {"pdf", "teskdesigner",
         QT_TRANSLATE_NOOP("SuiteDrop", "Open as layout: text, images and objects become editable.")},
        {"pdf", "teskphoto",
         QT_TRANSLATE_NOOP("SuiteDrop", "Open a page as a photo, to retouch it or to save it as an image.")},
        {"svg", "teskdesigner", QT_TRANSLATE_NOOP("SuiteDrop", "Open as a graphic in a new layout.")},
        {"svg", "teskvector", QT_TRANSLATE_NOOP("SuiteDrop", "Edit as a vector graphic.")},
        {"afpub afdesign af", "teskdesigner", QT_TRANSLATE_NOOP("SuiteDrop", "Open as layout.")},
        {"afpub afdesign af", "teskphoto", QT_TRANSLATE_NOOP("SuiteDrop", "Open as a photo with layers.")},
    };
    for (const Row &row : rows) {
        // The types are split into whole words, since a substring search would let "afd" match
        // "afdesign".
        if (programId == QLatin1String(row.program) && QString::fromLatin1(row.types).split(u' ').contains(type))
            return tr(row.text);
    }
    return tr(QT_TRANSLATE_NOOP("SuiteDrop", "Open in %1.")).arg(programName);
}

QList<SuiteDropOption> options(const SuiteDropContext &context, const QString &type)
{
    QList<SuiteDropOption> list;
    const QString preferred = defaultProgram(context, type);
    for (const QString &id : programsFor(context, type)) {
        SuiteDropOption option;
        option.id = id;
        option.name = programName(context, id);
        option.availability = context.availability.value(id, ComingSoon);
        option.isDefault = id == preferred;
        option.sentence = sentence(type, id, option.name);
        if (option.availability == Installable) {
            const qint64 size = context.downloadSize.value(id, 0);
            // Rounds to the nearest MB of 1048576 bytes, with 1 as the minimum: 1600000 + 524288 =
            // 2124288 gives 2, while 1500000 gives 1. An unknown size counts as 0 and also shows
            // 1.
            option.note = tr("Is installed first (%1 MB).").arg(qMax<qint64>(1, (size + 524288) / 1048576));
        } else if (option.availability == NotOffered) {
            option.locked = true;
            option.note = tr("Not available for this system.");
        } else if (option.availability != Installed) {
            option.locked = true;
            option.note = tr("Available soon.");
        }
        list << option;
    }
    return list;
}

// Works on a copy, so file, type and any other fields already set are kept. The message is
// replaced only when the program cannot be used.
SuiteDropDecision withProgram(const SuiteDropContext &context, const SuiteDropDecision &decision,
                              const QString &programId)
{
    SuiteDropDecision result = decision;
    result.program = programId;
    // An id without an entry counts as coming soon, so an unknown program is refused rather than
    // opened.
    switch (context.availability.value(programId, ComingSoon)) {
    case Installed: result.kind = SuiteDropDecision::Open; break;
    case Installable: result.kind = SuiteDropDecision::InstallFirst; break;
    case NotOffered:
        result.kind = SuiteDropDecision::NotOpenable;
        result.message = tr("%1 is not available for this system.").arg(programName(context, programId));
        break;
    default:
        result.kind = SuiteDropDecision::NotOpenable;
        result.message = tr("%1 is available soon.").arg(programName(context, programId));
        break;
    }
    return result;
}

SuiteDropDecision decide(const SuiteDropContext &context, const QString &path, bool isFolder, const QString &target)
{
    // A new decision starts as `NotOpenable`, so the early returns below need to set only the
    // message.
    SuiteDropDecision decision;
    decision.file = path;
    if (isFolder) {
        decision.message = tr("Folders open in no program of the suite.");
        return decision;
    }
    decision.type = typeOf(path);
    const QStringList programs = programsFor(context, decision.type);
    if (programs.isEmpty()) {
        decision.message = decision.type.isEmpty()
                               ? tr("Files without a type open in no program of the suite.")
                               : tr("Files of type .%1 open in no program of the suite.").arg(decision.type);
        return decision;
    }
    // The tile is handled before `shouldAsk`: dropping on a program is already a choice, so no
    // question follows, even with Alt held.
    if (!target.isEmpty()) {
        if (programs.contains(target))
            return withProgram(context, decision, target);
        decision.message = tr("%1 opens no .%2 files. %3 can. Dropped on a free area, the suite chooses itself.")
                               .arg(programName(context, target), decision.type,
                                    programName(context, defaultProgram(context, decision.type)));
        return decision;
    }
    if (context.shouldAsk(decision.type, programs)) {
        decision.kind = SuiteDropDecision::Ask;
        decision.options = options(context, decision.type);
        for (const QString &id : programs) {
            const SuiteProduct *product = context.catalog->product(id);
            // Offered only if some program's ask list holds the type. A question raised by Alt or
            // the svg rule alone could not be silenced through `noAsk`.
            decision.offerNoAsk = decision.offerNoAsk || (product && product->ask.contains(decision.type));
        }
        for (const SuiteDropOption &option : decision.options) {
            // The default is preselected only when it can be used; a locked one leaves the field
            // empty for the search below, which takes the first unlocked option.
            if (option.isDefault && !option.locked)
                decision.program = option.id;
        }
        if (decision.program.isEmpty()) {
            for (const SuiteDropOption &option : decision.options) {
                if (!option.locked) {
                    decision.program = option.id;
                    break;
                }
            }
        }
        // Every option is locked, so a question would offer nothing to choose and the decision
        // becomes a refusal.
        if (decision.program.isEmpty()) {
            decision.kind = SuiteDropDecision::NotOpenable;
            decision.message = tr("%1 is available soon.").arg(programName(context, programs.first()));
        }
        return decision;
    }
    // `programs` is not empty here, so `defaultProgram` returns a real id.
    decision = withProgram(context, decision, defaultProgram(context, decision.type));
    // Alt asked for a choice but there is just one program. The message explains why no question
    // appears; the kind stays `Open` or `InstallFirst`, so a message does not by itself mean
    // refusal.
    if (context.ask && programs.size() == 1 && decision.kind != SuiteDropDecision::NotOpenable)
        decision.message = tr("Only %1 opens .%2 files.").arg(programName(context, programs.first()), decision.type);
    return decision;
}

QString dragHint(const SuiteDropContext &context, const QStringList &types, const QString &target)
{
    // Also covers an empty list. With mixed types no single program can be named, so the hint
    // stays general.
    if (types.size() != 1) {
        return target.isEmpty() ? tr("Release: the suite chooses the right program for each file.")
                                : tr("Release: opens in %1 what it can open.").arg(programName(context, target));
    }
    const QString &type = types.first();
    // An empty type may be a folder or a file without an extension; the two cannot be told apart
    // here.
    if (type.isEmpty())
        return tr("Release: the suite chooses the right program.");
    const QStringList programs = programsFor(context, type);
    if (programs.isEmpty())
        return tr("No program of the suite opens .%1 files.").arg(type);
    if (target.isEmpty()) {
        // Must come before the `shouldAsk` test, which is also true for Alt with several programs
        // and would show the other hint.
        if (context.ask && programs.size() > 1)
            return tr("Release: the suite asks for the program (Alt key).");
        const QString name = programName(context, defaultProgram(context, type));
        if (context.shouldAsk(type, programs))
            return tr("Release: the suite asks; %1 is preselected.").arg(name);
        return tr("Release: opens in %1. For another program, drag onto its tile.").arg(name);
    }
    if (programs.contains(target))
        return tr("Release: opens in %1.").arg(programName(context, target));
    return tr("%1 opens no .%2 files.").arg(programName(context, target), type);
}

} // namespace SuiteDrop
