// The 35 standard PostScript fonts and the installed faces of the same design that stand in
// for them on this host.
//
// Debian ships the URW base fonts (fonts-urw-base35: Nimbus Roman, Nimbus Sans, Nimbus Sans
// Narrow, Nimbus Mono PS, URW Gothic, URW Bookman, C059, P052, Z003, Standard Symbols PS,
// D050000L) drawn after the standard designs with the same metrics, and the Liberation fonts,
// metric-compatible with Times, Helvetica and Courier. A standard name, or one of its common
// aliases (ArialMT, TimesNewRomanPSMT, CourierNewPSMT and the like, Helvetica-Italic,
// Courier-Italic), gives the face names to look up among the installed fonts, best first.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace teskplatform {

struct StandardFontFaces {
    // The standard font the name stands for, e.g. "Times-Roman" for "TimesNewRomanPSMT".
    QString standardName;
    // Lower-case face names as the host font lookup keys them (PostScript names, or family and
    // style separated by a space), best first.
    QStringList faces;
    // Symbol and ZapfDingbats: their codes select glyphs through the font's own encoding, not
    // through a text encoding.
    bool symbolic = false;
};

// The faces of a standard font name or alias, compared without regard to case; nothing for
// any other name (also for names with something appended, such as "Times-Roman@0").
std::optional<StandardFontFaces> standardFontFaces(const QString &fontName);

} // namespace teskplatform
