// Label texts in four languages and the value formats that the property page and the info tip
// share. Labels follow the interface language; numbers and dates the system locale.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>

namespace teskshellext {

inline constexpr int kLabelCount = 20;
inline constexpr int kLanguageCount = 4;
// Label 19 is the brand word, the title of the property page's tab.
inline constexpr int kBrandLabel = 19;
extern const char *const DocumentLabelTable[kLabelCount][kLanguageCount];

struct PropertyRow {
    int label = 0;
    QString value;
    bool operator==(const PropertyRow &) const = default;
};
using PropertyRows = QList<PropertyRow>;

// 0 English, 1 German, 2 French, 3 Italian, from the user's interface language.
int uiLanguageIndex();
// Empty for a label index outside 0..19; the language is trusted to be 0..3.
QString labelText(int label, int language);
QString formatFileSize(std::uint64_t size);
// An ISO 8601 date-time in local time, short format of the system locale; any other text as
// it stands, trimmed.
QString formatDocumentDate(const QString &iso);
// A valid time in local time, short format of the system locale; an invalid one gives "".
QString formatFileTime(const QDateTime &time);
// Appends the trimmed value unless it is empty.
void addTipRow(PropertyRows &rows, int label, const QString &value);

} // namespace teskshellext
