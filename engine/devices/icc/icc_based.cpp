/*
 * Decides how colours of an ICCBased space are converted. readIccBasedSpace loads the embedded
 * profile, settles the component count from it or from N, and keeps the profile only when
 * convertsThroughProfile says colours must pass through it.
 */
#include "engine/devices/icc/icc_based.h"

#include "engine/cos/pdf_exception.h"
#include "engine/cos/pdi_document.h"
#include "engine/devices/icc/icc_profile.h"

namespace teskpdf {

std::shared_ptr<PsIccProfile> readIccBasedProfile(PdiDocument &document, const CosObj &stream, bool *unreadable)
{
    if (unreadable)
        *unreadable = false;
    if (stream.kind != CosObj::Reference)
        return nullptr;
    QByteArray data;
    try {
        data = document.streamData(int(stream.intValue));
    } catch (const PdfException &) {
        // A stream that fails to decode counts as one without data: the result is null and
        // unreadable stays false, because no bytes reached the parser.
        data.clear();
    }
    if (data.isEmpty())
        return nullptr;
    std::shared_ptr<PsIccProfile> profile = PsIccProfile::fromData(data);
    if (!profile && unreadable)
        *unreadable = true;
    return profile;
}

int iccBasedComponents(const PsIccProfile *profile, qint64 n)
{
    if (profile && (profile->channelCount == 1 || profile->channelCount == 3 || profile->channelCount == 4))
        return profile->channelCount;
    return n == 1 || n == 4 ? int(n) : 3;
}

bool convertsThroughProfile(const PsIccProfile *profile)
{
    return profile && !(profile->channelCount == 3 && profile->isSrgbEquivalent());
}

IccBasedSpace readIccBasedSpace(PdiDocument &document, const CosObj &stream)
{
    IccBasedSpace space;
    std::shared_ptr<PsIccProfile> profile = readIccBasedProfile(document, stream, &space.unreadableProfile);
    const CosObj dict = document.resolve(stream);
    const qint64 n = dict.kind == CosObj::Dictionary ? document.resolve(dict.dictValue("N")).toInteger() : 3;
    // The count is taken before the profile is moved or dropped, so an sRGB-equivalent profile
    // still fixes three components although space.profile stays null.
    space.components = iccBasedComponents(profile.get(), n);
    if (convertsThroughProfile(profile.get()))
        space.profile = std::move(profile);
    return space;
}

} // namespace teskpdf
