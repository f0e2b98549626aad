// The per-thread message channel, reporter installation and progress answers.
#include "engine/context/engine_context.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace teskpdf;

namespace {

// Keeps texts and percentages in call order. progress returns whatever cancel holds, so a test
// sets the answer before it triggers the call.
class RecordingReporter : public PsReporter {
public:
    void message(const QString &text) override { messages.append(text); }
    bool progress(float percent) override
    {
        percents.append(percent);
        return cancel;
    }
    QStringList messages;
    QList<float> percents;
    bool cancel = false;
};

} // namespace

TEST(LogMessage, OutsideARunReachesOnlyTheReporter)
{
    RecordingReporter reporter;
    ReporterScope scope(&reporter);
    // Tests on this thread share one context, so a buffer left installed by an earlier test would
    // show up here.
    ASSERT_EQ(engineContext().logBuffer, nullptr);
    logMessage(QStringLiteral("PSEngine: note"));
    EXPECT_EQ(reporter.messages, QStringList{QStringLiteral("PSEngine: note")});
}

TEST(LogMessage, BufferGetsUtf8LinesAndReporterTheSameText)
{
    RecordingReporter reporter;
    ReporterScope scope(&reporter);
    QByteArray buffer;
    {
        LogBufferScope logScope(&buffer);
        logMessage(QStringLiteral("PSEngine WARNING: Schrift \u00fc \u4e2d"));
        // A null text still counts as a message: the buffer gets a bare line feed and the reporter
        // is called a second time.
        logMessage(QString());
    }
    // U+00FC takes two UTF-8 bytes and U+4E2D takes three. The second line feed is the whole line
    // of the null text.
    EXPECT_EQ(buffer, QByteArray("PSEngine WARNING: Schrift \xc3\xbc \xe4\xb8\xad\n\n"));
    EXPECT_EQ(reporter.messages.size(), 2);
    EXPECT_EQ(engineContext().logBuffer, nullptr);
    logMessage(QStringLiteral("after"));
    EXPECT_EQ(buffer.count('\n'), 2);
}

TEST(LogMessage, ControlCharactersFromInputCannotForgeLines)
{
    // A line feed becomes the four characters \x0a, so one call adds one line. U+2028 does not fit
    // two hex digits and takes the braced form, while a tab passes unchanged.
    struct Case {
        QString text;
        QByteArray logged;
    } cases[] = {
        {QStringLiteral("a\nPSEngine ERROR: fake"), "a\\x0aPSEngine ERROR: fake\n"},
        {QStringLiteral("x\r\ty\x7f"), "x\\x0d\ty\\x7f\n"},
        {QString::fromUtf16(u"p\u2028q"), "p\\x{2028}q\n"},
        {QStringLiteral("plain (text) 100%"), "plain (text) 100%\n"},
    };
    for (const Case &c : cases) {
        // Declared before the scope that holds its address, so it is destroyed after that scope
        // has ended.
        QByteArray buffer;
        LogBufferScope logScope(&buffer);
        logMessage(c.text);
        EXPECT_EQ(buffer, c.logged) << c.text.toStdString();
    }
}

TEST(Reporter, BuiltInGivesDefaultAnswers)
{
    ASSERT_EQ(engineContext().reporter, nullptr);
    EXPECT_EQ(&currentReporter(), &builtInReporter());
    EXPECT_FALSE(reportProgress(50));
    PsReporter &r = builtInReporter();
    EXPECT_FALSE(r.wantsLayout());
    EXPECT_EQ(r.layoutTolerance(), 1.5);
    EXPECT_EQ(r.secondaryTolerance(), 2.5);
    EXPECT_FALSE(r.reservedQueryA());
    EXPECT_FALSE(r.reservedQueryB());
}

TEST(Reporter, ScopeInstallsKeepsAndRestoresAlsoOnExceptions)
{
    RecordingReporter outer;
    RecordingReporter inner;
    ReporterScope outerScope(&outer);
    try {
        ReporterScope innerScope(&inner);
        EXPECT_EQ(&currentReporter(), &inner);
        {
            ReporterScope keep(nullptr); // none given: the current one stays
            EXPECT_EQ(&currentReporter(), &inner);
        }
        EXPECT_EQ(&currentReporter(), &inner);
        // Unwinding destroys innerScope before the handler is entered, so outer has to be current
        // again by the checks after it.
        throw std::runtime_error("boom");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(&currentReporter(), &outer);
    outer.cancel = true;
    // The reporter's own answer comes back through reportProgress. 12.5 has an exact float value,
    // so the list can be compared for equality.
    EXPECT_TRUE(reportProgress(12.5));
    EXPECT_EQ(outer.percents, QList<float>{12.5f});
}

TEST(EngineContextTest, EachThreadHasItsOwnContext)
{
    RecordingReporter mainReporter;
    ReporterScope scope(&mainReporter);
    QByteArray mainBuffer;
    LogBufferScope logScope(&mainBuffer);
    addFontSubstitution(QStringLiteral("Missing"), QStringLiteral("Subst"));

    QByteArray threadBuffer;
    bool threadSawEmpty = false;
    std::thread worker([&] {
        EngineContext &ctx = engineContext();
        threadSawEmpty = ctx.reporter == nullptr && ctx.logBuffer == nullptr && ctx.fontSubstitutions.isEmpty();
        LogBufferScope workerScope(&threadBuffer);
        logMessage(QStringLiteral("worker"));
    });
    // Joining first orders the worker's writes to threadBuffer and threadSawEmpty before the reads
    // below, which would otherwise race.
    worker.join();

    EXPECT_TRUE(threadSawEmpty);
    EXPECT_EQ(threadBuffer, QByteArray("worker\n"));
    EXPECT_TRUE(mainBuffer.isEmpty());
    EXPECT_TRUE(mainReporter.messages.isEmpty());
    ASSERT_EQ(engineContext().fontSubstitutions.size(), 1);
    EXPECT_EQ(engineContext().fontSubstitutions.first().second, QStringLiteral("Subst"));
    // The context lives as long as the thread, not the test, and the two scopes cover only the
    // reporter and the buffer, so this entry is removed by hand.
    engineContext().fontSubstitutions.clear();
}
