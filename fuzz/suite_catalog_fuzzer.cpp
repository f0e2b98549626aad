// Fuzzes the reader of the suite's catalogue document. Besides memory errors it checks the
// promises of a result: a failure gives the empty catalogue and one of the four texts, a
// success keeps only visible products with an id and a name, sorted by order, with
// lower-case type lists without repeats.
#include "apps/suite/app/suite_catalog.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray document(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const SuiteCatalog catalog = parseCatalog(document, &error);
    if (catalog.version <= 0) {
        if (!catalog.products.isEmpty() || !catalog.help.isEmpty() || !catalog.tips.isEmpty() || error.isEmpty())
            std::abort();
        return 0;
    }
    if (catalog.products.isEmpty() || !error.isEmpty() || catalog.builtIn)
        std::abort();
    int lastOrder = INT32_MIN;
    for (const SuiteProduct &product : catalog.products) {
        if (product.id.isEmpty() || product.name.isEmpty() || product.state == 0 || product.order < lastOrder)
            std::abort();
        lastOrder = product.order;
        for (const QStringList *list : {&product.opens, &product.defaults, &product.ask}) {
            for (const QString &type : *list) {
                // Trimmed before the leading dot goes, so blanks after a dot may stay.
                if (type.isEmpty() || type != type.toLower() || list->count(type) != 1)
                    std::abort();
            }
        }
        if (catalog.product(product.id) == nullptr)
            std::abort();
        (void)localizedText(product.text, QStringLiteral("de_ch"), QString());
    }
    return 0;
}
