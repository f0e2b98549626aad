/*
 * Supplies the label texts and turns sizes, dates and plain values into display text. A row stores
 * its label's index, not its text, so rows can be built before the language is known and
 * labelText() resolves them later.
 */
#include "shellext/common/document_labels.h"

#include "platform/shell/extension_text.h"

#include <QDateTime>
#include <QLocale>

namespace teskshellext {

// Columns follow uiLanguageIndex(), and rows are addressed by position. A row inserted in the
// middle shifts the labels after it, including the brand word at kBrandLabel. Raising kLabelCount
// without adding a row leaves null pointers.
const char *const DocumentLabelTable[kLabelCount][kLanguageCount] = {
    {"File name", "Dateiname", "Nom du fichier", "Nome file"},
    {"Size", "Größe", "Taille", "Dimensione"},
    {"Created with", "Erzeugt mit", "Créé avec", "Creato con"},
    {"Modified with", "Geändert mit", "Modifié avec", "Modificato con"},
    {"Last modified", "Zuletzt geändert am", "Dernier changement", "Ultima modifica"},
    {"Author", "Autor", "Auteur", "Autore"},
    {"Page format", "Seitenformat", "Format de page", "Formato pagina"},
    {"Pages", "Seitenanzahl", "Nombre de pages", "N° pagine"},
    {"Characters", "Zeichenanzahl", "Nombre de caractères", "N° caratteri"},
    {"Scale", "Maßstab", "Échelle", "Scala"},
    {"Order number", "Auftragsnummer", "Numéro de référence", "N° Ordine"},
    {"Ordered by", "Auftraggeber", "Donneur d'ordre", "Richiesto da"},
    {"Responsible", "Sachbearbeiter", "Chef de projet", "Responsabile"},
    {"Phone", "Telefon", "Téléphone", "Telefono"},
    {"Fax", "Telefax", "Fax", "Fax"},
    {"Deadline", "Termin", "Délai", "Scadenza"},
    {"Created", "Erstellt am", "Créé le", "Creato il"},
    {"Last access", "Letzter Zugriff", "Dernier accès", "Ultimo accesso"},
    {"Application", "Programm", "Programme", "Programma"},
    {"Tesk", "Tesk", "Tesk", "Tesk"},
};

int uiLanguageIndex()
{
    // The low ten bits of a language ID are the primary language, so 0x0407 and 0x0807, two
    // regional forms of German, both give column 1.
    switch (teskcom::GetUserDefaultUILanguage() & 0x3ff) {
    case teskcom::LANG_GERMAN: return 1;
    case teskcom::LANG_FRENCH: return 2;
    case teskcom::LANG_ITALIAN: return 3;
    default: return 0;
    }
}

QString labelText(int label, int language)
{
    if (label < 0 || label >= kLabelCount)
        return {};
    return QString::fromUtf8(DocumentLabelTable[label][language]);
}

QString formatFileSize(std::uint64_t size)
{
    teskcom::WCHAR buffer[64];
    // If formatting fails, the plain byte count without a unit is shown.
    if (teskcom::StrFormatByteSizeEx(size, teskcom::SFBS_FLAGS_ROUND_TO_NEAREST_DISPLAYED_DIGIT, buffer, 64)
        != teskcom::S_OK)
        return QString::number(size);
    return QString::fromUtf16(buffer);
}

QString formatFileTime(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    return QLocale::system().toString(time.toLocalTime(), QLocale::ShortFormat);
}

QString formatDocumentDate(const QString &iso)
{
    const QString trimmed = iso.trimmed();
    // A time with "Z" or an offset is converted to local time; one without is taken as local
    // already.
    const QDateTime time = QDateTime::fromString(trimmed, Qt::ISODate);
    if (time.isValid())
        return formatFileTime(time);
    return trimmed;
}

void addTipRow(PropertyRows &rows, int label, const QString &value)
{
    // A value of only white space counts as empty, so no label appears without a value.
    const QString trimmed = value.trimmed();
    if (!trimmed.isEmpty())
        rows.append({label, trimmed});
}

} // namespace teskshellext
