// load_iccprofile: ICCBased colour spaces and output intents.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/cos_format.h"
#include "engine/pdf/option_list.h"
#include "engine/resources/icc_header.h"

#include <QColorSpace>
#include <QCryptographicHash>

namespace teskpdf {

// The usage option chooses between two results: an output intent, or an ICCBased colour space
// whose object number doubles as the handle. Either way the profile bytes are fetched first, from
// the built-in sRGB if the name matches in any letter case and otherwise from a file, and the
// channel count is read from their header.
int PdfEngine::load_iccprofile(const QString &profileName, const QString &optionText)
{
    requireDocument();
    OptionList options(optionText);
    const QString usage = options.getKeyword(QStringLiteral("usage"), QStringLiteral("iccbased"), {});
    const bool iccBased = usage == QLatin1String("iccbased");
    // The cache holds colour spaces under the exact profile name, so a repeated load returns the
    // first handle and writes no second stream. The lookup is case-sensitive, unlike the sRGB test
    // below: "sRGB" and "srgb" get separate entries. Output intents skip it, since a colour space
    // handle would be the wrong kind of object.
    if (iccBased) {
        const auto cached = profileCache.constFind(profileName);
        if (cached != profileCache.constEnd())
            return cached.value();
    }

    QByteArray profile;
    if (profileName.compare(QLatin1String("sRGB"), Qt::CaseInsensitive) == 0) {
        if (output.version().toDouble() < 1.5)
            profile = buildSrgbIccProfile();
        else
            profile = QColorSpace(QColorSpace::SRgb).iccProfile();
    } else {
        profile = readFile(profileName, "load_iccprofile");
    }
    const IccHeaderInfo header = iccHeaderInfo(profile);

    if (usage == QLatin1String("outputintent")) {
        if (profile.isEmpty()) {
            throwPdfException(PdfErrOptionContext,
                              QStringLiteral("Output intents require an ICC profile file (built-in sRGB is not "
                                             "sufficient) \u2014 supply a profile via SearchPath or PVF"));
        }
        const QString condition = iccProfileDescription(profile, profileName);
        QMap<QByteArray, CosObj> intent;
        intent.insert("Type", CosObj::fromName("OutputIntent"));
        // The choice rests on pdfxLevel alone, so GTS_PDFA1 is also what a document with neither
        // level set receives.
        intent.insert("S", CosObj::fromName(pdfxLevel.isEmpty() ? "GTS_PDFA1" : "GTS_PDFX"));
        intent.insert("OutputConditionIdentifier", textString(condition));
        intent.insert("Info", textString(condition));

        const QString urls = options.getRawString(QStringLiteral("urls"), QString());
        // Without urls the profile is embedded. With them only its MD5 checksum and the addresses
        // are written, yet the profile itself must still be loaded, because the checksum and the
        // description are computed from its bytes.
        if (urls.isEmpty()) {
            QMap<QByteArray, CosObj> streamDict;
            streamDict.insert("N", CosObj(qint64(header.components)));
            const int streamObjNum = output.writeStreamObj(streamDict, profile, true, 0, true);
            intent.insert("DestOutputProfile", CosObj::makeRef(streamObjNum));
        } else {
            QMap<QByteArray, CosObj> ref;
            ref.insert("CheckSum", CosObj::fromHexString(QCryptographicHash::hash(profile, QCryptographicHash::Md5)));
            QList<CosObj> urlList;
            for (const QString &item : splitOptionList(urls, true)) {
                const QString url = item.trimmed();
                if (!url.isEmpty())
                    urlList.append(textString(url));
            }
            if (!urlList.isEmpty())
                ref.insert("URLs", CosObj(urlList));
            intent.insert("DestOutputProfileRef", CosObj::makeRef(output.writeObj(CosObj(ref), 0)));
        }
        const int intentObjNum = output.writeObj(CosObj(intent), 0);
        // The first intent creates the array; later ones are appended to it in load order.
        if (outputIntents.kind == CosObj::Null)
            outputIntents = CosObj(QList<CosObj>());
        outputIntents.arrayData->append(CosObj::makeRef(intentObjNum));
        setOutputIntentComponents(header.components);
        return intentObjNum;
    }

    // An ICCBased space needs profile data with 1, 3 or 4 channels; anything else would make an
    // invalid colour space. Lab and other three-channel spaces are written with N 3.
    if (profile.isEmpty()) {
        throwPdfException(
            PdfErrOptionContext,
            QStringLiteral("ICC profile '%1' is empty and cannot be used as a colour space").arg(profileName));
    }
    if (header.signatureChannels != 1 && header.signatureChannels != 3 && header.signatureChannels != 4) {
        throwPdfException(PdfErrOptionContext,
                          QStringLiteral("ICC profile '%1' has %2 colour channels; ICCBased colour spaces "
                                         "need 1, 3 or 4")
                              .arg(profileName)
                              .arg(header.signatureChannels));
    }
    // A four-channel space other than CMYK ("4CLR") must still get N 4: N has to match the
    // profile's channel count.
    int components = header.components;
    QByteArray alternate = header.alternate;
    if (header.signatureChannels == 4) {
        components = 4;
        alternate = "DeviceCMYK";
    }
    const int handle = writeIccBasedSpace(profile, components, alternate);
    // Both tables are filled only after the space has been written, so a write that throws leaves
    // no handle behind for a later call to find.
    profileComponents.insert(handle, components);
    profileCache.insert(profileName, handle);
    return handle;
}

// The stream goes out first because the array refers to its object number. The alternate space
// must take as many components as N says, since a reader that can't use the profile applies the
// same colour values to the alternate.
int PdfEngine::writeIccBasedSpace(const QByteArray &profile, int components, const QByteArray &alternate)
{
    QMap<QByteArray, CosObj> streamDict;
    streamDict.insert("N", CosObj(qint64(components)));
    streamDict.insert("Alternate", CosObj::fromName(alternate));
    const int streamObjNum = output.writeStreamObj(streamDict, profile, true, 0, true);
    const QList<CosObj> space{CosObj::fromName("ICCBased"), CosObj::makeRef(streamObjNum)};
    return output.writeObj(CosObj(space), 0);
}

void PdfEngine::setOutputIntentComponents(int components)
{
    // In a PDF/A document a CMYK or gray intent gives device RGB no meaning, so an sRGB-based
    // space is written for it. This happens once: after a first intent with 4 components, a second
    // with 1 finds the object number set and keeps that space.
    outputIntentComponents = components;
    if (!pdfaLevel.isEmpty() && defaultRgbObjNum == 0 && (components == 4 || components == 1))
        defaultRgbObjNum = writeIccBasedSpace(buildSrgbIccProfile(), 3, "DeviceRGB");
}

} // namespace teskpdf
