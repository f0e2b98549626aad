// Helpers of the engine tests: a temporary folder, external tools, and the objects of a
// written PDF as qpdf's JSON shows them (an independent reader).
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "engine/cos/pdf_exception.h"

#include <functional>
#include <memory>

#include "tests/support/tool_run.h"

namespace enginetest {

// A fresh folder below TESK_TEST_TMP, removed with the object.
std::unique_ptr<QTemporaryDir> makeTempDir();

using ToolResult = ::testsupport::ToolResult;
using ::testsupport::runTool;

// Runs the call and returns the exception it throws (code 0 when it throws none).
teskpdf::PdfException caught(const std::function<void()> &call);

// Writes bytes to a file (fails the test on error).
void writeFile(const QString &path, const QByteArray &bytes);

// The objects of a PDF as qpdf's JSON (version 2) gives them: names as "/Name", references as
// "N 0 R", strings as "u:text" or "b:hex", streams as {"dict": ...}.
class PdfJson {
public:
    PdfJson() = default;
    explicit PdfJson(const QJsonObject &objects) : objects(objects) {}
    bool isValid() const { return !objects.isEmpty(); }
    QJsonObject trailer() const;
    // A value with a reference replaced by the referenced object (a stream gives its dict).
    QJsonValue resolve(const QJsonValue &value) const;
    QJsonObject dict(const QJsonValue &value) const { return resolve(value).toObject(); }
    QJsonObject catalog() const { return dict(trailer().value("/Root")); }
    QJsonObject info() const { return dict(trailer().value("/Info")); }
    QList<QJsonObject> pages() const;

    QJsonObject objects;
};

// qpdf --json of the file (with a password when given); invalid when qpdf fails.
PdfJson readPdfJson(const QString &path, const QString &password = QString());

// The decoded data of a stream object, through qpdf (with a password when given).
QByteArray streamData(const QString &path, int objNum, const QString &password = QString());

// Object number of a reference text "N 0 R"; 0 for anything else.
int refNum(const QJsonValue &value);

} // namespace enginetest
