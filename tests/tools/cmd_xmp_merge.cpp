// xmp-merge MODE ENGINE USER: merges the user packet into the engine packet (both files) with
// MODE replace, addmissing or add and writes the resulting packet bytes to standard output.
#include "probe.h"

#include "engine/structure/xmp_merge.h"

#include <QFile>

#include <cstdio>

using namespace teskpdf;

namespace {

int xmpMergeCommand(const QStringList &args)
{
    static const struct {
        const char *name;
        TagXmpMerge mode;
    } modes[] = {{"replace", TagXmpMerge::Replace}, {"addmissing", TagXmpMerge::AddMissing}, {"add", TagXmpMerge::Add}};
    // Returns the exit code as well as printing, so a caller can report and leave in one
    // statement.
    const auto usage = [] {
        teskprobe::err(QStringLiteral("usage: teskprobe xmp-merge replace|addmissing|add ENGINE USER\n"));
        return 64;
    };
    if (args.size() != 3)
        return usage();
    // The match is exact and case-sensitive: "add" does not select "addmissing", and "Add" gives
    // the usage text.
    const auto mode = std::find_if(std::begin(modes), std::end(modes),
                                   [&](const auto &m) { return args[0] == QLatin1String(m.name); });
    if (mode == std::end(modes))
        return usage();
    // Index 0 is the engine packet and index 1 the user packet, in argument order. The merge
    // leaves its result in index 0, which is what gets printed.
    QByteArray packets[2];
    for (int i = 0; i < 2; ++i) {
        QFile file(args[1 + i]);
        if (!file.open(QIODevice::ReadOnly)) {
            teskprobe::err(QStringLiteral("error cannot read %1\n").arg(args[1 + i]));
            return 1;
        }
        packets[i] = file.readAll();
    }
    QString error;
    if (!tagMergeXmp(packets[0], packets[1], mode->mode, &error)) {
        teskprobe::err(QStringLiteral("error %1\n").arg(error));
        return 1;
    }
    // The bytes go out directly rather than through teskprobe::out, which takes a QString and
    // would re-encode them.
    std::fwrite(packets[0].constData(), 1, size_t(packets[0].size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

TESKPROBE_COMMAND("xmp-merge", "MODE ENGINE USER  (merge an XMP packet: replace, addmissing or add)", xmpMergeCommand);
