// Fuzzes the web-update answer path: the bytes are taken as wire text, deciphered with a
// fixed key and read as an update table; the plain bytes are read as a table too. Besides
// memory errors it checks the promises of a result: the product id is kept, a failure
// carries an error text, a checksum is empty or 64 lower-case hexadecimal digits.
#include "apps/suite/app/suite_updates.h"
#include "apps/suite/app/web_update.h"

#include <QByteArray>
#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

namespace {

void check(const QByteArray &answer)
{
    static const QRegularExpression sha(QStringLiteral("^([0-9a-f]{64})?$"));
    SuiteOffer offer;
    QString error;
    const bool ok = parseUpdateTable(answer, QStringLiteral("imp"), &offer, &error);
    if (offer.productId != QLatin1String("imp") || (!ok && error.isEmpty()) || !sha.match(offer.sha256).hasMatch())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray plain = webUpdateDecode(bytes, QByteArray("0123456789abcdef0123456789ABCDEF"));
    if (plain.endsWith('\0'))
        std::abort();
    check(plain);
    check(bytes);
    return 0;
}
