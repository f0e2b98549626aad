// One start of the suite: the documents to open and the key=value switches, and how a
// second start hands them to the running instance.
#pragma once

#include <QString>
#include <QStringList>

struct StartRequest {
    QStringList files;       // absolute, clean paths ("/" separators), in argument order
    QStringList switches;    // key=value texts as given, in argument order
    bool automation = false; // the last "automation" switch reads as a non-zero integer

    // True when there is at least one file and every switch is "automation=",
    // "multiinstance=" or "preferences-path=".
    bool onlyTechnicalSwitches() const;
    // The value of the first switch "key=...", or empty.
    QString switchValue(const QString &key) const;
};

// Splits arguments (without the program) into files and switches. An argument naming an
// existing file or folder (relative to `currentFolder`) is a file even when it looks like a
// switch; arguments beginning with "-" are ignored.
StartRequest parseStartArguments(const QStringList &arguments, const QString &currentFolder);

// The hand-over text: compact JSON {"files": [...], "switches": [...]}.
QString instanceMessage(const StartRequest &request);
// Reads a hand-over text; anything but a JSON object gives an empty request. Empty strings
// and non-string elements are skipped; the automation flag stays off.
StartRequest parseInstanceMessage(const QString &message);

// The program entry's own reading of automation mode from the raw arguments: every
// argument beginning with "automation=" sets it (on unless the rest is exactly "0").
bool entryAutomationFlag(const QStringList &arguments);

// "Tesk-Suite-v12", with "-test-<TESK_TEST_SINGLE_INSTANCE>" (bridge tests) or
// "-automation-<pid>" appended in automation mode.
QString singleInstanceId(bool automation);

// Automation mode as code without a SuiteApp at hand reads it: the application object's
// property "tesk.automation" (false without an application object).
bool automationProperty();

// A switch value given as hexadecimal digits of UTF-8 text (other characters skipped).
QString hexDecodedSwitch(const QString &value);
