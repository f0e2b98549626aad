// The document's XMP metadata stream.
#include "engine/pdf/pdf_engine.h"

#include "engine/structure/xmp_writer.h"

#ifdef TESK_HAVE_ENCRYPTOR
#include "engine/cos/pdf_encryptor.h"
#endif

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
    const QByteArray packet = buildXmpPacket(inputs);

    QMap<QByteArray, CosObj> dict;
    dict.insert("Type", CosObj::fromName("Metadata"));
    dict.insert("Subtype", CosObj::fromName("XML"));
    // "plainmetadata" keeps the packet readable while everything else is encrypted.
    bool encrypt = false;
#ifdef TESK_HAVE_ENCRYPTOR
    encrypt = encryptor && encryptor->encryptMetadata;
#endif
    return output.writeStreamObj(dict, packet, false, 0, encrypt);
}

} // namespace teskpdf
