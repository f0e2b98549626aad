// Encryption settings of begin_document: passwords, permissions and the security handler.
#include "engine/pdf/pdf_engine.h"

#include "engine/pdf/option_list.h"

#include "engine/cos/pdf_crypto.h"
#include "engine/cos/pdf_encryptor.h"

namespace teskpdf {

namespace {

struct PermissionKeyword {
    const char *keyword;
    qint32 bit; // 0 for plainmetadata
};

const PermissionKeyword permissionKeywords[] = {
    {"noprint", 0x4},        {"nomodify", 0x8},     {"nocopy", 0x10},        {"noannots", 0x20},   {"noforms", 0x100},
    {"noaccessible", 0x200}, {"noassemble", 0x400}, {"nohiresprint", 0x800}, {"plainmetadata", 0},
};

} // namespace

// Encryption left from an earlier call is dropped first, and a new handler is made only if a
// password is non-empty. Permissions are read after that check, so without a password they have no
// effect and their keywords go unchecked.
void PdfEngine::readSecurityOptions(OptionList &options)
{
    linearize = options.getBool(QStringLiteral("linearize"), false);
    const QString userPassword = options.getString(QStringLiteral("userpassword"), QString());
    const QString masterPassword = options.getString(QStringLiteral("masterpassword"), QString());

    encryptor.reset();
    output.setEncryptor(nullptr);
    output.setFileId(QByteArray());
    if (userPassword.isEmpty() && masterPassword.isEmpty())
        return;
    if (!pdfaLevel.isEmpty() || !pdfxLevel.isEmpty()) {
        throwPdfException(PdfErrOptionContext,
                          QStringLiteral("PDF/A and PDF/X forbid encryption (userpassword/masterpassword)"));
    }

    // All bits but the lowest two start set and each keyword clears its own, so a repeated keyword
    // changes nothing. With noprint and nocopy the value is -4 - 4 - 16 = -24.
    qint32 permissions = -4;
    bool encryptMetadata = true;
    const QStringList items = splitOptionList(options.getRawString(QStringLiteral("permissions"), QString()), true);
    for (const QString &item : items) {
        if (item.isEmpty())
            continue;
        const QString keyword = item.toLower();
        bool known = false;
        for (const PermissionKeyword &entry : permissionKeywords) {
            if (keyword == QLatin1String(entry.keyword)) {
                known = true;
                if (entry.bit)
                    permissions &= ~entry.bit;
                else
                    encryptMetadata = false;
            }
        }
        if (!known)
            throwPdfException(PdfErrOptionValue, QStringLiteral("Unknown permission keyword '%1'").arg(item));
    }

    // The first match from the top wins: 1.7 with extension level 3 gives revision 5, 1.7 with
    // level 0 falls to 4, and 1.3 stays at 2.
    const double v = output.version().toDouble();
    int revision = 2;
    if (v >= 2.0)
        revision = 6;
    else if (v >= 1.7 && extensionLevel >= 8)
        revision = 6;
    else if (v >= 1.7 && extensionLevel >= 3)
        revision = 5;
    else if (v >= 1.6)
        revision = 4;
    else if (v >= 1.4)
        revision = 3;
    // Below revision 4 plainmetadata is accepted but has no effect.
    if (revision < 4)
        encryptMetadata = true;

    const QByteArray fileId = randomBytes(16);
    auto handler = std::make_unique<PdfEncryptor>();
    handler->encryptMetadata = encryptMetadata;
    const bool utf8 = revision >= 5;
    handler->init(revision, utf8 ? userPassword.toUtf8() : userPassword.toLatin1(),
                  utf8 ? masterPassword.toUtf8() : masterPassword.toLatin1(), permissions, fileId);
    // The engine owns the handler and the output gets a plain pointer, so the handler must outlive
    // its use there. The output needs the same id the handler was initialised with.
    encryptor = std::move(handler);
    output.setFileId(fileId);
    output.setEncryptor(encryptor.get());
}

// Written unencrypted because a reader needs this dictionary before it can decrypt anything;
// returns 0 without encryption.
int PdfEngine::writeEncryptDict()
{
    return encryptor ? output.writeObjPlain(CosObj(encryptor->encryptDict()), 0) : 0;
}

} // namespace teskpdf
