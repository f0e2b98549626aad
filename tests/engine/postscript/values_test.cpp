// The value type: text forms, key texts, payload sharing and the standard encodings.
#include "engine/postscript/interp.h"

#include "engine/context/engine_options.h"
#include "engine/devices/null_geraet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace teskpdf;

namespace {

TEST(PsValues, TextAndKeyText)
{
    struct Case {
        double number;
        const char *text;
        const char *key;
    };
    // The text form keeps six significant digits, so 1000000 and 1000001 both print as 1e+06. The
    // key text must keep them apart, or two numbers would share one dictionary entry. Negative
    // zero goes the other way: its text is "-0" but its key is "0", the same as for plain zero.
    for (const Case &c : {Case{3, "3", "3"}, Case{0.5, "0.5", "0.5"}, Case{100000, "100000", "100000"},
                          Case{1000000, "1e+06", "1000000"}, Case{1000001, "1e+06", "1000001"},
                          Case{1234567, "1.23457e+06", "1234567"}, Case{0.1, "0.1", "0.1"}, Case{-0.0, "-0", "0"},
                          Case{1e20, "1e+20", "1e+20"}, Case{3.14159265, "3.14159", "3.14159265"}}) {
        const PsObject number = PsObject::makeNumber(c.number);
        EXPECT_EQ(number.toBytes(), QByteArray(c.text)) << c.number;
        // value_or turns a missing key text into a visible mismatch instead of reading an empty
        // optional.
        EXPECT_EQ(number.keyText().value_or("<none>"), QByteArray(c.key)) << c.number;
    }
    // A string and a number with the same key text name the same dictionary entry.
    EXPECT_EQ(PsObject::makeString("1").keyText(), PsObject::makeNumber(1.0).keyText());
    EXPECT_EQ(PsObject::makeName("").keyText(), QByteArray(""));
    // Arrays, null and dictionaries have no key text at all, which callers must tell apart from a
    // key text that is present.
    EXPECT_FALSE(PsObject::makeArray({}).keyText());
    EXPECT_FALSE(PsObject().keyText());
    EXPECT_FALSE(PsObject::makeDict().keyText());
}

// Texts a value does not own (literals, the shared key texts of small numbers) survive copies.
TEST(PsValues, CopiesKeepTextsTheyDoNotOwn)
{
    for (const PsObject &value :
         {PsObject::makeName(QByteArrayLiteral("DeviceGray")), PsObject::makeExecutableName(numberKeyText(5)),
          PsObject::makeName(*PsObject::makeNumber(1023).keyText())}) {
        const PsObject copy = value;
        std::vector<PsObject> stack{copy};
        // Pushes an element of the vector onto that same vector. If it has to grow, the source
        // lies in the storage being replaced, and both elements must still carry the text
        // afterwards.
        stack.push_back(stack.front());
        // Without this check the two comparisons below would also pass if all the texts had been
        // lost.
        EXPECT_FALSE(value.text.isEmpty());
        EXPECT_EQ(copy.text, value.text);
        EXPECT_EQ(stack.back().text, value.text);
    }
}

// A value assigned an element of a list it alone holds: the element is read before the list
// goes, and nothing of the old value is left behind.
TEST(PsValues, AssignmentFromInsideTheValuesOwnPayload)
{
    const std::int64_t before = psPayloadBytes();
    {
        // Joined at run time, so its bytes are allocated, unlike those of a QByteArrayLiteral,
        // which live in static storage. The elements below cover both kinds.
        const QByteArray owned = QByteArray("Owned") + QByteArray::number(7);
        const std::vector<PsObject> elements{PsObject::makeNumber(42),
                                             PsObject::makeBool(true),
                                             PsObject::makeString("bytes"),
                                             PsObject::makeName(owned),
                                             PsObject::makeName(QByteArrayLiteral("NotOwned")),
                                             PsObject::makeArray({PsObject::makeNumber(5)})};
        for (const bool move : {false, true}) {
            for (const PsObject &element : elements) {
                PsObject holder = PsObject::makeArray({element});
                // A leftover to be overwritten: the assignment must bring the element's own
                // offset, 0, and not keep this 3.
                holder.rootOffset = 3;
                // The dereferenced list yields a modifiable element that can be moved from, while
                // at() yields a const one and so forces a copy. Both assignments release the list
                // that holds their source.
                if (move)
                    holder = std::move((*holder.elements)[0]);
                else
                    holder = holder.elements->at(0);
                // Every field is compared whatever the type, so that a remnant in a field the new
                // type does not use is noticed as well.
                EXPECT_EQ(holder.type, element.type) << move;
                EXPECT_EQ(holder.number, element.number) << move;
                EXPECT_EQ(holder.isTrue(), element.isTrue()) << move;
                EXPECT_EQ(holder.text, element.text) << move;
                EXPECT_EQ(holder.stringBytes(), element.stringBytes()) << move;
                EXPECT_EQ(holder.rootOffset, 0) << move;
                EXPECT_EQ(holder.elementCount(), element.elementCount()) << move;
                EXPECT_FALSE(holder.root) << move;
            }
        }
        // Values without payloads replace every field, a text the value did not own included.
        PsObject name = PsObject::makeName(QByteArrayLiteral("NotOwned"));
        name = PsObject::makeNumber(1);
        EXPECT_TRUE(name.text.isNull());
        PsObject string = PsObject::makeString("abc");
        // The assign functions change a value in place, so each has to clear what the former type
        // used: here the buffer and length of the string, and below the boolean that assignNumber
        // replaces.
        string.assignBool(true);
        EXPECT_TRUE(string.isTrue());
        EXPECT_FALSE(string.stringBuffer);
        EXPECT_EQ(string.stringLength, 0);
        string.assignNumber(3);
        EXPECT_EQ(string.number, 3);
        EXPECT_EQ(string.boolValue, 0);
        // A swap moves through a moved-from value, which holds nothing to release.
        PsObject left = PsObject::makeString("left");
        PsObject right = PsObject::makeArray({PsObject::makeName(owned)});
        std::swap(left, right);
        EXPECT_EQ(right.stringBytes(), QByteArray("left"));
        ASSERT_EQ(left.elementCount(), 1);
        EXPECT_EQ(left.elements->at(0).text, owned);
        PsObject self = PsObject::makeString("self");
        // Self-assignment through a reference. An assignment that released the old buffer before
        // reading the source would lose the bytes.
        const PsObject &alias = self;
        self = alias;
        EXPECT_EQ(self.stringBytes(), QByteArray("self"));
    }
    // All values above were local to the block, so any difference here is a payload that was never
    // released or was counted wrongly.
    EXPECT_EQ(psPayloadBytes(), before);
}

// Key hashes decide the order dictionaries are walked in, so they must not depend on how the
// last bytes of a key are read; equality must see a difference at any position.
TEST(PsValues, KeyHashAndEqualityOverEveryLength)
{
    // A reference for qHash that reads one byte at a time. The size goes in first: "a" and "a"
    // followed by a zero byte have the same tail word, 0x61, and differ only through it. A change
    // to the real hash must be mirrored here.
    const auto plainHash = [](const QByteArray &key, size_t seed) {
        constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15ull;
        std::uint64_t h = (std::uint64_t(seed) ^ std::uint64_t(key.size())) * kMul;
        qsizetype at = 0;
        // Byte i of a chunk lands at bit 8 * i, the first byte lowest, on every platform. The cast
        // to unsigned char matters for bytes such as 0xfe, which as a negative char would fill all
        // the higher bits.
        for (; at + 8 <= key.size(); at += 8) {
            std::uint64_t chunk = 0;
            for (int i = 0; i < 8; ++i)
                chunk |= std::uint64_t(static_cast<unsigned char>(key[at + i])) << (8 * i);
            h = (h ^ chunk) * kMul;
            h ^= h >> 29;
        }
        // Gathers the 0 to 7 bytes left over. The tail is mixed in even when it is empty, so a key
        // of 8 bytes goes through one chunk step and then a step with 0.
        std::uint64_t tail = 0;
        for (qsizetype i = at; i < key.size(); ++i)
            tail |= std::uint64_t(static_cast<unsigned char>(key[i])) << (8 * (i - at));
        h = (h ^ tail) * kMul;
        h ^= h >> 32;
        h *= 0xd6e8feb86659fd93ull;
        h ^= h >> 32;
        return size_t(h);
    };
    // 24 bytes, so the prefixes run through every tail length from 0 to 7 and up to three full
    // chunks. The literal is split because a hex escape takes every hex digit that follows, and
    // "abcdef" would otherwise join \xfe. The bytes above 0x7f show up sign extension.
    const QByteArray text = QByteArrayLiteral("\x01\xfe"
                                              "abcdefghijklmnopqrstu\x80");
    for (qsizetype n = 0; n <= text.size(); ++n) {
        const PsKey key(text.left(n));
        for (const size_t seed : {size_t(0), size_t(0x5bd1e995), ~size_t(0)})
            EXPECT_EQ(qHash(key, seed), plainHash(key, seed)) << n << ' ' << seed;
        // Built from pointer and size, this key has storage of its own, so equality has to compare
        // the bytes. The next check covers two keys on the same storage.
        const PsKey same(QByteArray(key.constData(), key.size()));
        EXPECT_TRUE(qHashEquals(key, same)) << n;
        EXPECT_TRUE(qHashEquals(key, key)) << n;
        for (qsizetype at = 0; at < n; ++at) {
            QByteArray changed = same;
            // Flips a single bit at each position in turn. Writing to changed detaches it, so same
            // keeps its bytes for the next round.
            changed[at] = char(changed[at] ^ 0x20);
            EXPECT_FALSE(qHashEquals(key, PsKey(changed))) << n << ' ' << at;
        }
        if (n > 0) {
            // A key that is only a prefix of another must differ by its length.
            EXPECT_FALSE(qHashEquals(key, PsKey(text.left(n - 1)))) << n;
        }
    }
}

// The hash kept for one lookup answers only inside its scope: bytes changed in place afterwards
// must be hashed afresh.
TEST(PsValues, KeyHashScopeEndsWithItsLookup)
{
    PsDictTable table;
    table.insert(PsKey("abcd"), PsObject::makeNumber(1));
    table.insert(PsKey("wxyz"), PsObject::makeNumber(2));
    PsKey key(QByteArray("abcd"));
    // Gives the key a buffer of its own, so that data() further down writes in place. If it moved
    // to a new buffer instead, a stale hash tied to the old address would go unnoticed.
    key.detach();
    const char *bytes = key.constData();
    {
        const PsKeyHashScope scope(key);
        // Looked up twice so that the second call can be answered from the hash kept by the scope.
        EXPECT_EQ(table.value(key).number, 1);
        EXPECT_EQ(table.value(key).number, 1);
    }
    // Address and length stay the same and only the bytes change, so a hash remembered past the
    // scope would still look valid and miss the entry for "wxyz".
    std::memcpy(key.data(), "wxyz", 4);
    ASSERT_EQ(key.constData(), bytes);
    EXPECT_EQ(table.value(key).number, 2);
}

TEST(PsValues, IntervalsWriteThroughToTheirRoot)
{
    const PsObject source = PsObject::makeArray(
        {PsObject::makeNumber(1), PsObject::makeNumber(2), PsObject::makeNumber(3), PsObject::makeNumber(4)});
    // mid copies the elements 3 and 4 into a separate list, so a change to the interval reaches
    // the source only through root and rootOffset, which are set by hand here.
    PsObject interval = PsObject::makeArray(source.elements->mid(2, 2));
    interval.root = source.elements;
    interval.rootOffset = 2;
    (*interval.elements)[1] = PsObject::makeNumber(9);
    // Index 1 of the interval is index 2 + 1 = 3 of the root, the place where 4 stood.
    interval.writeThrough(1);
    EXPECT_EQ(source.elements->at(3).number, 9);
    // Indices outside the interval or past the root change nothing.
    interval.writeThrough(2);
    interval.writeThrough(-1);
    // Index 1 is still inside the interval but now maps to 3 + 1 = 4, one past the root's last
    // element. The write must be dropped, and the root must not grow.
    interval.rootOffset = 3;
    interval.writeThrough(1);
    EXPECT_EQ(source.elements->size(), 4);
}

TEST(PsValues, CopiesShareDictionaries)
{
    const PsObject dict = PsObject::makeDict();
    const PsObject copy = dict;
    // dictPut works on a const value because the table is shared by all copies and is not part of
    // the value itself.
    dict.dictPut("a", PsObject::makeNumber(1));
    copy.dictPut("b", PsObject::makeNumber(2));
    EXPECT_EQ(copy.dictGet("a").number, 1);
    EXPECT_EQ(dict.dictGet("b").number, 2);
    EXPECT_TRUE(dict.dictGet("missing").isNull());
}

TEST(PsMemory, PayloadMeterReturnsToItsStart)
{
    const std::int64_t before = psPayloadBytes();
    {
        const PsObject s = PsObject::makeString(QByteArray(1000, 'x'));
        const PsObject a = PsObject::makeArray(PsElementList(100));
        const PsObject d = PsObject::makeDict();
        d.dictPut("k", s);
        // Replaces the string under the same key, and the removal below drops the array again, so
        // the meter has to follow overwriting and removing as well as adding.
        d.dictPut("k", a);
        d.dictPut("j", a);
        d.dictRemove("k");
        // A lower bound only: s and a still hold their 1000 bytes and 100 elements, and the
        // dictionary adds an amount the test leaves open.
        EXPECT_GE(psPayloadBytes() - before, 1000 + 100 * std::int64_t(sizeof(PsObject)));
    }
    EXPECT_EQ(psPayloadBytes(), before);
}

TEST(PsMemory, JobLimitsFromSettings)
{
    PsEngineOptions options;
    EXPECT_EQ(psJobLimits(options).memoryBudget, std::int64_t(192) << 20);
    EXPECT_EQ(psJobLimits(options).operatorBudget, 10'000'000'000);
    // The memory budget is taken in bytes. The negative operator budget is ignored and leaves the
    // default of 10'000'000'000 in force.
    parseEngineOptions(options, "<p><-M><psmemorybudget=1048576><-M><psoperatorbudget=-5>", nullptr);
    EXPECT_EQ(psJobLimits(options).memoryBudget, 1048576);
    EXPECT_EQ(psJobLimits(options).operatorBudget, 10'000'000'000);
    EXPECT_EQ(psJobLimits(options).tokenLimit, 40'000'000);
}

TEST(PsMemory, CyclesAreFreedWithTheInterpreter)
{
    const std::int64_t before = psPayloadBytes();
    PsObject outside;
    {
        Interp interp;
        fillSystemDict(interp);
        // Makes userdict, an array, an interval and several dictionaries refer to themselves,
        // directly or through each other. The save is never restored, and the stack ends with just
        // the dictionary kept, which holds itself under /me and reaches d through /b.
        interp.program = "userdict /u userdict put /a [0 0] def a 0 a put a 1 a 0 1 getinterval put "
                         "/d 1 dict def d /self d put /kept 1 dict def kept /me kept put kept /b [d 2] put "
                         "/s save def /late 1 dict def late /x late put s pop kept";
        interp.run();
        outside = interp.pop();
    }
    // The dictionary still held here keeps its contents and what it reaches.
    ASSERT_TRUE(outside.isDict());
    // The same table and not a copy, so the cycle survived the interpreter.
    EXPECT_TRUE(outside.dictGet("me").dictionary == outside.dictionary);
    {
        const PsObject b = outside.dictGet("b");
        ASSERT_EQ(b.elementCount(), 2);
        EXPECT_TRUE(b.elements->at(0).dictGet("self").isDict());
        // With the interpreter gone nothing else takes cycles apart, so the test does it by hand.
        // This write frees d from itself, and clearing /me below does the same for the outer
        // dictionary; otherwise the final count could not return to its start.
        b.elements->at(0).dictPut("self", PsObject());
    }
    outside.dictPut("me", PsObject());
    outside = PsObject();
    // Everything else, cycles included, is gone.
    EXPECT_EQ(psPayloadBytes(), before);
}

TEST(PsMemory, UnreachableCyclesAreFreedWithTheInterpreter)
{
    // Each program builds reference cycles and then drops every reference the interpreter's
    // roots held to them, so only the cycles keep them alive.
    const struct {
        const char *name;
        // In the ring of three, a holds c, c holds b and b holds a. Once the three names are set
        // to null each object is still referenced by its neighbour, so reference counts alone
        // would never reach zero.
        const char *program;
    } cases[] = {
        {"array in itself", "/a [ null ] def a 0 a put /a null def"},
        {"interval of itself", "/a [ null null ] def a 1 a 0 1 getinterval put /a null def"},
        {"dictionary in itself", "/d 1 dict def d /self d put /d null def"},
        {"array in a dictionary on the stack", "mark /T 8 dict dup begin ] /x exch def end pop pop"},
        {"array and dictionary", "/d 1 dict def /a [ d ] def d /a a put /d null def /a null def"},
        {"procedure in itself", "{ null } dup dup 0 exch put pop"},
        {"ring of three", "/a [ null ] def /b [ a ] def /c 1 dict def c /b b put a 0 c put "
                          "/a null def /b null def /c null def"},
        {"made and dropped inside a save", "save pop /d 1 dict def d /self d put /d null def"},
        // restore undoes the writes that closed the cycle; nothing may stay behind either.
        {"made inside save and restore", "save /d 1 dict def /a [ d ] def d /a a put /d null def /a null def restore"},
        {"font that holds itself", "/F 8 dict def F begin /FontType 3 def /FontMatrix [ .001 0 0 .001 0 0 ] def "
                                   "/FontBBox [ 0 0 1 1 ] def /Encoding 256 array def /BuildChar { pop pop } def "
                                   "/Me F def end /Cyc F definefont pop /Cyc undefinefont /F null def"},
    };
    for (const auto &c : cases) {
        // Measured afresh for each program, so that a leak is reported for the one that caused it
        // and does not carry over into the next.
        const std::int64_t before = psPayloadBytes();
        {
            Interp interp;
            fillSystemDict(interp);
            interp.program = c.program;
            interp.run();
        }
        EXPECT_EQ(psPayloadBytes(), before) << c.name;
    }
}

TEST(PsMemory, UnreachableCycleHeldFromOutsideKeepsItsContents)
{
    const std::int64_t before = psPayloadBytes();
    PsObject outside;
    // A weak pointer, so that watching the dictionary does not keep it alive.
    std::weak_ptr<PsDictTable> inner;
    {
        Interp interp;
        fillSystemDict(interp);
        // The three references to the array after the two dups are used up by put, which stores
        // the array as its own element 1, except for one that stays on the stack. Setting /d to
        // null leaves the dictionary reachable only through the array and itself.
        interp.program = "/d 1 dict def d /self d put [ d null ] dup dup 1 exch put /d null def";
        interp.run();
        outside = interp.pop();
        inner = outside.elements->at(0).dictionary;
    }
    // The array left the interpreter and keeps itself and the dictionary cycle it reaches.
    ASSERT_EQ(outside.elementCount(), 2);
    EXPECT_TRUE(outside.elements->at(1).elements == outside.elements);
    EXPECT_TRUE(outside.elements->at(0).dictGet("self").dictionary == inner.lock());
    // Both cycles must be opened before the last outside reference goes, since afterwards there is
    // no way left to reach them.
    outside.elements->at(0).dictPut("self", PsObject());
    (*outside.elements)[1] = PsObject();
    outside = PsObject();
    EXPECT_TRUE(inner.expired());
    EXPECT_EQ(psPayloadBytes(), before);
}

// Records the fills it receives.
class FillRecorder : public NullGeraet {
public:
    void fillPath(const QPainterPath &path, const DeviceGState &state, bool evenOdd) override
    {
        // Only the first colour component is kept, which is enough to recognise a gray level.
        fills.append({path.boundingRect(), state.fillColor.components[0], evenOdd});
    }
    struct Fill {
        QRectF box;
        double gray;
        bool evenOdd;
    };
    QList<Fill> fills;
};

TEST(PsGraphicsState, ErasePagePaintsTheOpenPageWhite)
{
    // Declared before the interpreter, which holds a plain pointer to it, so the device is
    // destroyed after its user.
    FillRecorder device;
    Interp interp;
    interp.device = &device;
    // A marker in the graphics state: erasing the page must leave the line width as it was, which
    // the last check confirms.
    interp.gstate.lineWidth = 3;
    interp.pageOrigin[0] = 10;
    interp.pageOrigin[1] = 20;
    interp.pageSize[0] = 100;
    interp.pageSize[1] = 200;
    // With no page open the call must paint nothing.
    interp.erasePage();
    EXPECT_TRUE(device.fills.isEmpty());
    interp.pageOpen = true;
    interp.erasePage();
    ASSERT_EQ(device.fills.size(), 1);
    // Origin and size together, so the fill runs from (10, 20) to (110, 220) and not from zero.
    EXPECT_EQ(device.fills[0].box, QRectF(10, 20, 100, 200));
    EXPECT_EQ(device.fills[0].gray, 1.0);
    EXPECT_FALSE(device.fills[0].evenOdd);
    EXPECT_EQ(interp.gstate.lineWidth, 3);
}

TEST(PsValues, StandardEncodings)
{
    const PsObject standard = buildStandardEncodings(0);
    const PsObject latin1 = buildStandardEncodings(1);
    // The lookups by code below go up to 255, so a shorter array has to end the test here.
    ASSERT_EQ(standard.elementCount(), 256);
    ASSERT_EQ(latin1.elementCount(), 256);
    auto name = [](const PsObject &encoding, int code) { return encoding.elements->at(code).text; };
    auto named = [](const PsObject &encoding) {
        int n = 0;
        for (const PsObject &element : *encoding.elements)
            n += element.type == PsObjectType::LiteralName && element.text != ".notdef";
        return n;
    };
    // Codes 32 to 126 give the 95 names in both encodings. Standard adds 54 above them; Latin 1
    // adds 14 between 144 and 159, where some codes stay .notdef, and all 96 from 160 to 255.
    EXPECT_EQ(named(standard), 95 + 54);
    EXPECT_EQ(named(latin1), 95 + 14 + 96);
    const struct {
        // The codes are picked where the tables part or meet: 45 is hyphen in one and minus in the
        // other, Latin 1 has its hyphen at 173, and 39 is quoteright in both.
        int code;
        const char *standardName;
        const char *latin1Name;
    } cases[] = {{32, "space", "space"},
                 {39, "quoteright", "quoteright"},
                 {45, "hyphen", "minus"},
                 {96, "quoteleft", "quoteleft"},
                 {126, "asciitilde", "asciitilde"},
                 {127, ".notdef", ".notdef"},
                 {144, ".notdef", "dotlessi"},
                 {153, ".notdef", ".notdef"},
                 {159, ".notdef", "caron"},
                 {161, "exclamdown", "exclamdown"},
                 {164, "fraction", "currency"},
                 {173, "guilsinglright", "hyphen"},
                 {208, "emdash", "Eth"},
                 {225, "AE", "aacute"},
                 {245, "dotlessi", "otilde"},
                 {251, "germandbls", "ucircumflex"},
                 {255, ".notdef", "ydieresis"}};
    for (const auto &c : cases) {
        EXPECT_EQ(name(standard, c.code), QByteArray(c.standardName)) << c.code;
        EXPECT_EQ(name(latin1, c.code), QByteArray(c.latin1Name)) << c.code;
    }
    // Each call gives a fresh array that callers may change.
    EXPECT_NE(buildStandardEncodings(0).elements, standard.elements);
}

} // namespace
