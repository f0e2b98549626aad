// The document's XMP metadata stream.
#include "engine/pdf/pdf_engine.h"

#include "engine/cos/pdf_encryptor.h"
#include "engine/structure/xmp_merge.h"
#include "engine/structure/xmp_writer.h"

namespace teskpdf {

int PdfEngine::writeMetadata()
{
    XmpPacketInputs inputs;
    inputs.pdfaLevel = pdfaLevel;
    inputs.pdfxVersion = pdfxLevel;
    inputs.pdfvtVersion = pdfvtLevel;
    inputs.pdfuaLevel = pdfuaLevel;
    inputs.info = documentInfo;
    inputs.documentTitle = documentTitle();
    inputs.documentDate = documentDate;
    QByteArray packet = buildXmpPacket(inputs);
    // A user packet adds what the engine's lacks; one that does not parse changes nothing.
    if (!userXmpPacket.isEmpty())
        tagMergeXmp(packet, userXmpPacket, TagXmpMerge::AddMissing);

    QMap<QByteArray, CosObj> dict;
    dict.insert("Type", CosObj::fromName("Metadata"));
    dict.insert("Subtype", CosObj::fromName("XML"));
    // "plainmetadata" keeps the packet readable while everything else is encrypted.
    const bool encrypt = encryptor && encryptor->encryptMetadata;
    return output.writeStreamObj(dict, packet, false, 0, encrypt);
}

} // namespace teskpdf
