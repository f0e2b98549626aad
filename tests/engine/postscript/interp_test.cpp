// Programs run through the interpreter, checked by their final stack and log lines.
#include "ps_run_support.h"

#include "engine/postscript/operators/operator_table.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using teskprobe::PsRunOutcome;
using teskprobe::runPsProgram;

namespace {

// A row that leaves log out still makes a claim: the default "" is compared like any other text,
// so such a program has to run without a single log line.
struct ProgramCase {
    // Kept as a C string, so the program text ends at its first zero byte; a program that holds
    // one could not be written as a row here.
    const char *program;
    const char *stack;    // probe forms joined by single spaces, bottom first
    const char *log = ""; // log lines joined by '\n'
};

// Runs the rows one after the other, each through its own runPsProgram call, and compares the
// whole stack and the whole log. EXPECT rather than ASSERT lets the later rows run after a
// mismatch, and the streamed program text tells which row failed.
void checkCases(const std::vector<ProgramCase> &cases)
{
    for (const ProgramCase &c : cases) {
        const PsRunOutcome outcome = runPsProgram(QByteArray(c.program));
        // Rows are meant for programs that come to their end. One that a token, memory or operator
        // limit stops fails here even if its stack and log match, so such programs need a test of
        // their own.
        EXPECT_FALSE(outcome.aborted) << c.program;
        // The forms are joined by single spaces, so "1 (a) null" means three values with null on
        // top, and an empty stack is written as "". std::string makes the test framework print
        // both sides as readable text.
        EXPECT_EQ(outcome.stackForms().join(QLatin1Char(' ')).toStdString(), std::string(c.stack)) << c.program;
        EXPECT_EQ(outcome.logLines.join(QLatin1Char('\n')).toStdString(), std::string(c.log)) << c.program;
    }
}

// Tokens that are no valid number are put inside braces, where they stay unexecuted names and can
// be read from the printed procedure. At the top level 8#9 or 1e999 would run as an unknown name
// and show up only in the log.
TEST(PsInterp, ScannerTokens)
{
    // In hex strings an odd character count, white space left out, gets a 0 at the end, and a
    // character that is no digit counts too. Then it drops out and the digits pair from the right:
    // "41g42" becomes "41g420", then 04 14 20, printed as \004, \024 and a space. With digits
    // alone <414> gives 41 40, "A@". Octal escapes keep the low byte: \777 is 511, and 511 - 256 =
    // 255 is \377.
    checkCases({
        {"16#FF 2#101 36#z 1e3 .5 -2. +7", "255 5 35 1000 0.5 -2 7"},
        {"{8#9 37#1 #12 1e999 1e 1.2.3}", "{8#9 37#1 #12 1e999 1e 1.2.3}"},
        {"{16#0x1F 16#1F\v 10# 16#-1F 36#Zz}", "{16#0x1F 16#1F\\x0b 10# -31 1295}"},
        {"{abc(x)def}", "{abc (x) def}"},
        // //true gives the built-in operator, which runs at the top level as the name would.
        {"/x 5 def //x //y //true / /z /add cvx def //z", "5 /y true / add"},
        {"(a\\\nb) (\\101) (\\777) (\\q) (a\\\r\nb) (\\n\\t)", "(ab) (A) (\\377) (q) (ab) (\\n\\t)"},
        {"(a(b)c) (x\\)y)", "(a\\(b\\)c) (x\\)y)"},
        {"<~87cURDZ~> <~87cURDzZ~> <~z~> <~~>", "(Hello) (Hello) (\\000\\000\\000\\000) ()"},
        {"<4142 4> <414> <61 62> <>", "(AB@) (A@) (ab) ()"},
        {"<4 1 g 4 2> <a\tb\nc\rd\fe> <0z1> <  > <41", "(\\004\\024 ) (\\253\\315\\340) (\\000\\020) () (A)"},
        {"(plain run) (x\\101y\\\nz) (tab\\there(in)side)", "(plain run) (xAyz) (tab\\there\\(in\\)side)"},
        {"% comment\n1 %another\r2 % at the end", "1 2"},
        {"{1 {2 [3]} 4", "{1 {2 [ 3 ]} 4}"},
        {"(unterminated", "(unterminated)"},
        {")", "", "PSEngine WARNING: unknown PS operator ')'"},
    });
}

// Arithmetic does not stop a program here: division by zero, the square root of -4 and the
// logarithm of 0 give 0, operands absent from the stack count as 0, and none of it is logged. rand
// answers 12345 each time, which keeps runs repeatable.
TEST(PsInterp, Arithmetic)
{
    // The sign of mod follows the dividend: -7 mod 2 is -1, 7 mod -2 is 1. Integers may leave 32
    // bits in add and idiv (2147483647 + 1 stays an integer), but bitshift works in 32: 1 shifted
    // by 31 is -2147483648 and by 32 is 0. Halves round upwards, so -2.5 gives -2 and 2.5 gives 3.
    checkCases({
        {"-7 2 idiv -7 2 mod 7 -2 mod 7.9 2 idiv", "-3 -1 1 3"},
        {"1 0 div 0 0 div 5 0 idiv 5 0 mod", "0 0 0 0"},
        {"-2147483648 -1 idiv -2147483648 -1 mod 1e20 3 mod", "2147483648 0 -2"},
        {"0 -1 idiv 5 -1 idiv -5 -1 mod -6 4 mod 0 -3 mod", "0 -5 0 -2 0"},
        {"2147483647 1 add dup type", "2147483648 /integertype"},
        {"1 2 div 0.1 0.2 add 7 2 idiv type", "0.5 0.30000000000000004 /integertype"},
        {"5 not 12 10 and 12 10 or 12 10 xor true 1 and true not", "-6 8 14 6 false false"},
        {"1 31 bitshift -8 -1 bitshift 1 -1 bitshift 1 32 bitshift", "-2147483648 -4 0 1"},
        {"-3.7 truncate -3.7 floor -3.2 ceiling -2.5 round 2.5 round", "-3 -4 -3 -2 3"},
        {"-4 sqrt 0 ln -1 log 2 10 exp 100 log 9 sqrt", "0 0 0 1024 2 3"},
        {"1 0 atan 0 -1 atan -1 0 atan 0 0 atan 90 sin 0 cos", "90 180 270 0 1 1"},
        {"(3.7) cvi (a) 1 add 3.7 cvi /x cvr -5 abs 5 neg", "3 1 3 0 5 -5"},
        {"rand rand 5 rrand 7 srand", "12345 12345 5 12345"},
        {"add", "0"},
    });
}

// Two notions of equality meet here. Strings, names and numbers compare by value, across string
// and name and across 1 and 1.0. Arrays and dictionaries compare by identity, so [1 2] equals its
// dup but not a second [1 2]. The executable attribute plays no part, as [1] dup cvx eq shows.
TEST(PsInterp, Comparisons)
{
    checkCases({
        {"[1 2] dup eq currentdict dup eq /add load dup eq mark mark eq null null eq", "true true true true true"},
        {"[1 2] [1 2] eq 1 dict 1 dict eq /add load /sub load eq statusdict statusdict eq", "false false false true"},
        {"/a (a) eq (a) /a eq /a /a cvx eq (ab) (ab) eq 1 1.0 eq 1 (1) eq", "true true true true true false"},
        {"[1] dup cvx eq /add load /add load eq null 0 eq", "true true false"},
        // Windows of one buffer compare by their own bytes, not the buffer's.
        {"(abcabc) dup 0 3 getinterval exch 3 3 getinterval eq (abcd) 1 2 getinterval /bc eq "
         "(abc) 0 2 getinterval (abc) eq () (x) 0 0 getinterval eq",
         "true true false true"},
        {"(a) (a) ne 1 2 ne", "false true"},
        {"(abc) (abd) lt (ab) (abc) lt (a) 1 lt (b) (a) ge 2 1 gt 1 1 le", "true true true true true true"},
    });
}

TEST(PsInterp, Loops)
{
    // In the pathforall rows a subpath whose last point is its starting point reports a close even
    // though no closepath ran: 10 20, 30 40, 10 20 gives (m), (l), (l), (cp). A real closepath
    // adds the line back to the start first. Points come back in user space, so after "2 2 scale"
    // the 1 1 of moveto is again 1 1.
    checkCases({
        {"1 1 3 {} for 3 -1 1 {} for 0 0 5 {} for 1 0.5 2 {} for", "1 2 3 3 2 1 1 1.5 2"},
        {"4 {1} repeat -1 {2} repeat 2.9 {3} repeat", "1 1 1 1 3 3"},
        // Loops run their full count: only exit (or the operator budget) ends them.
        {"0 2000000 {1 add} repeat 0 {1 add dup 1500000 eq {exit} if} loop 0 0 1 4999999 {pop 1 add} for",
         "2000000 1500000 5000000"},
        {"{1 exit 2} loop {exit} stopped {stop} stopped {1 2 3} stopped", "1 false true 1 2 3 false"},
        {"[1 2 3] exec true [1 2 3] if false {1} {2} ifelse true 7 if", "[1 2 3] 1 2 3 2 7"},
        {"0 [1 2 3] {add} forall (ab) {} forall << /a 1 >> {} forall 5 {} forall", "6 97 98 /a 1"},
        {"<< 1.5 (x) >> {} forall", "/1.5 (x)"},
        // Keys of small numbers share one text; names made from them keep it through copies.
        {"<< 7 (x) >> {pop dup dup length} forall", "/7 /7 1"},
        {"/a [1 2 3] def a {a 2 99 put} forall", "1 2 99"},
        {"1 1 10 {dup 3 eq {exit} if} for", "1 2 3"},
        {"{{exit} exec 1} loop 2", "2"},
        {"10 20 moveto 30 40 lineto 10 20 lineto 50 50 moveto 1 2 3 4 5 6 curveto {(m)} {(l)} {(c)} {(cp)} "
         "pathforall",
         "10 20 (m) 30 40 (l) 10 20 (l) (cp) 50 50 (m) 1 2 3 4 5 6 (c)"},
        {"2 2 scale 1 1 moveto 3 1 lineto closepath {(m)} {(l)} {} {(cp)} pathforall", "1 1 (m) 3 1 (l) 1 1 (l) (cp)"},
        {"0 0 moveto 1 1 lineto {exit} {(l)} {} {} pathforall 7 newpath {1} {2} {3} {4} pathforall", "0 0 7"},
        {"/add load exec 1 2 /add load exec /x cvx exec", "0 3", "PSEngine WARNING: unknown PS operator 'x'"},
    });
}

// A plot of 1.5 million points made by each loop keeps every point in its path.
TEST(PsInterp, LoopsRunTheirFullCount)
{
    // All three programs add exactly 1,500,000 segments. The for loop counts from 0 to 1499999.
    // The loop variant adds 1 before it tests, so it exits when the counter reads 1500001, ahead
    // of that pass's rlineto; the last pop drops the counter.
    for (const char *loop : {"0 1 1499999 { pop 1 0 rlineto } for", "1500000 { 0 1 rlineto } repeat",
                             "0 { 1 add dup 1500000 gt { exit } if 1 1 rlineto } loop pop"}) {
        int elements = 0;
        // The callback is handed the interpreter itself, because the length of the path has to be
        // read from currentPath; the programs leave nothing on the stack that would tell it.
        const PsRunOutcome outcome = runPsProgram(
            QByteArray("newpath 0 0 moveto ") + loop, nullptr, nullptr, nullptr, false,
            [&](teskpdf::Interp &interp) { elements = interp.currentPath.elementCount(); });
        EXPECT_FALSE(outcome.aborted) << loop;
        // The 1 is the element of the opening moveto; each rlineto adds one more. A loop cut short
        // or a path with a cap would give a smaller number.
        EXPECT_EQ(elements, 1 + 1500000) << loop;
    }
}

// Procedures that if and ifelse take straight from a body, and loops that run one procedure
// again and again, behave as the plain pushes and calls would.
TEST(PsInterp, ConditionalsAndLoopsOverBodies)
{
    // A condition that is no boolean counts as false: "3 {4} if" takes both operands and pushes
    // nothing, and "(x) {5} {6} ifelse" gives 6. In the self-changing rows p pushes its first
    // element and then overwrites it with 2, so three passes push 1 2 2; a loop that kept a
    // private copy of the body would push 1 1 1.
    checkCases({
        {"/p {7 false {1} if true {2} if 3 {4} if} def p", "7 2"},
        {"/q {{5} if} def q", ""},
        {"/p {true {1} {2} ifelse false {3} {4} ifelse (x) {5} {6} ifelse} def p", "1 4 6"},
        {"/p {{1} {2} {3} if} def true p", "true {1}"},
        // The procedure a loop runs changes its own first element: the next pass sees it.
        {"/p {1 /p load 0 2 put} def 3 /p load repeat", "1 2 2"},
        {"/p {1 /p load 0 2 put} def 0 1 2 /p load for", "0 1 1 2 2 2"},
        {"/p {1 /p load 0 2 put count 6 ge {exit} if} def /p load loop", "1 2 2 2 2 2"},
        {"/p {1 /p load 0 2 put} def [1 2 3] /p load forall", "1 1 2 2 3 2"},
    });
}

// "a b eq" and "a b ne" inside a body compare the named values as the pushes would.
TEST(PsInterp, ComparisonsOfNamedValuesInBodies)
{
    // When p holds "a b eq" and both names are unknown, each is logged and pushes nothing; eq then
    // compares two absent operands as null with null, hence true. The last row redefines eq in a
    // begun dictionary, so the same p gives 7 first and true after end.
    checkCases({
        {"/s (abc) def /t (abc) def /u (abd) def /p {s t eq s u eq s t ne s u ne} def p", "true false false true"},
        // Windows of one buffer, names and strings, numbers, arrays, mixed types.
        {"/s (abcabc) def /w s def /x s 0 3 getinterval def /y s 3 3 getinterval def /p {s w eq x y eq x s eq} def p",
         "true true false"},
        {"/n /abc def /s (abc) def /i 1 def /r 1.0 def /a [1] def /b a def /p {n s eq i r eq a b eq i s eq} def p",
         "true true true false"},
        {"/AVeryLongNameOfMoreThan16 (x) def /p {AVeryLongNameOfMoreThan16 AVeryLongNameOfMoreThan16 ne} def p",
         "false"},
        // Values that running the name does not push take the plain path.
        {"/q {1} def /r 1 def /p {q r eq r q eq} def p", "true true"},
        {"/x /y cvx def /y 5 def /z 5 def /p {x z eq} def p", "true"},
        {"/p {a b eq} def p", "true",
         "PSEngine WARNING: unknown PS operator 'a'\nPSEngine WARNING: unknown PS operator 'b'"},
        {"/s (a) def /p {s s eq} def 1 dict begin /eq {pop pop 7} def p end p", "7 true"},
    });
}

// "a n b putinterval" inside a body writes from the named values as the pushes would.
TEST(PsInterp, PutIntervalOfNamedValuesInBodies)
{
    // Overlapping windows must behave as if the source were copied first: writing abcde at index 1
    // of abcdef gives aabcde, where a plain forward byte copy would give aaaaaa. Elements that
    // fall outside are dropped one by one: XY at -1 on (abc) leaves only Y at 0, then 2.7 is cut
    // to 2 and only X fits, which gives (YbX).
    checkCases({
        {"/s (abcdef) def /t (XY) def /p {s 2 t putinterval} def p s", "(abXYef)"},
        // Windows of one buffer overlapping either way, arrays, an index partly outside.
        {"/s (abcdef) def /w s 0 5 getinterval def /v s 1 5 getinterval def /p {s 1 w putinterval} def p s "
         "/r (abcdef) def /u r 1 5 getinterval def /q {r 0 u putinterval} def q r",
         "(aabcde) (bcdeff)"},
        {"/a [1 2 3 4] def /b [8 9] def /p {a 1 b putinterval a 3 b putinterval} def p a", "[1 8 9 8]"},
        {"/s (abc) def /t (XY) def /p {s -1 t putinterval s 2.7 t putinterval} def p s", "(YbX)"},
        // Under a save level the string comes back with restore.
        {"/s (abc) def /t (X) def /p {s 0 t putinterval} def save p s cvn exch restore s", "/Xbc (abc)"},
        // Values that running the name does not push, and a redefined putinterval, take the
        // plain path.
        {"/q {(abc)} def /t (X) def /p {q 0 t putinterval} def p", ""},
        {"/s (abc) def /t (X) def /p {s 0 t putinterval} def 1 dict begin /putinterval {pop pop pop 7} def p end p s",
         "7 (Xbc)"},
    });
}

// Indexes and sizes out of range are clipped or answered with a neutral value, not raised as
// errors: get past the end gives null for an array and 0 for a string, and getinterval cuts its
// window to what exists. Only a size that array or string cannot honour as asked is logged, as
// limitcheck.
TEST(PsInterp, StringsAndArrays)
{
    // A getinterval result is a window on the same elements, and windows of windows add up their
    // offsets: index 0 of "1 3 getinterval 1 2 getinterval" is element 1 + 1 + 0 = 2 of a, so the
    // put changes 3 to 8. A put into a string keeps the low byte of the value: 321 - 256 = 65
    // stores an A.
    checkCases({
        {"(abc) dup 1 321 put (abcdef) dup 2 (XY) putinterval", "(aAc) (abXYef)"},
        // Source and destination windows of one buffer, overlapping either way, also while a
        // save level shares the buffer's bytes.
        {"/s (abcdef) def s 1 s 0 5 getinterval putinterval s (abcdef) dup 0 1 index 1 5 getinterval putinterval",
         "(aabcde) (bcdeff)"},
        {"/s (abcdef) def save s 1 s 0 5 getinterval putinterval s cvn exch restore s", "/aabcde (abcdef)"},
        {"(hello) dup 1 3 getinterval 0 88 put", "(hXllo)"},
        {"(hello) 3 10 getinterval (hello) -2 2 getinterval (hello) 9 1 getinterval", "(lo) (he) ()"},
        {"/a [1 2 3 4] def a 1 2 getinterval /b exch def b 0 9 put a 2 7 put a b", "[1 9 7 4] [9 3]"},
        {"[1 2 3 4] 1 3 getinterval 1 2 getinterval", "[3 4]"},
        {"/a [1 2 3 4] def a 1 3 getinterval 1 2 getinterval 0 8 put a", "[1 2 8 4]"},
        {"[0 0 0] dup -1 [7 8 9] putinterval [0 0] dup 1 [7 8 9] putinterval {0 0} dup 0 [1] putinterval",
         "[8 9 0] [0 7] {0 0}"},
        {"[1 2 3] 3 get [1 2 3] -1 get (abc) 5 get (abc) 0 get 5 0 get", "null null 0 97 null"},
        // Operands missing below the stack's bottom count as null.
        {"(a) get", "null"},
        {"1 2 put", ""},
        {"5 put", ""},
        // The container held only by the stack gives way to its element.
        {"[[1 2] 3] 0 get 1 get << /k [7] >> /k get 0 get", "2 7"},
        {"1 2 3 3 array astore", "[1 2 3]"},
        {"1 2 3 array astore", "[null 1 2]"},
        {"5 {1} astore [1 2 3] aload", "5 {1} 1 2 3 [1 2 3]"},
        {"/abc length /abc cvx length (abcd) length [1 2] length << /a 1 >> length 5 length", "3 0 4 2 1 0"},
        {"2.5 array length -1 string length", "2 0",
         "PSEngine WARNING: limitcheck in 'array' (2.5)\nPSEngine WARNING: limitcheck in 'string' (-1)"},
        {"1100000 array length", "1048576", "PSEngine WARNING: limitcheck in 'array' (1.1e+06)"},
        {"3 string", "(\\000\\000\\000)"},
    });
}

// The key rows pin down which operands mean the same entry: /x and (x) do, and so do 1, 1.0, (1)
// and /1, or 0 and -0.0. An array is no key at all.
TEST(PsInterp, Dictionaries)
{
    // Large and small numbers need rows of their own because a key must not be built from a
    // shortened number text: with six digits 1000000 and 1000001 would both read 1e+06 and share
    // one entry. The two bottom dictionaries cannot be ended, so countdictstack stays at 2 after
    // "end end" and after cleardictstack.
    checkCases({
        {"/x 1 def (x) 2 def x 1 (one) def 1.0 load 1 load (1) load /1 load", "2 (one) (one) (one) (one)"},
        {"1000000 (a) def 1000001 (b) def 1000000 load 1000001 load 0.1 (c) def 0.1 load", "(a) (b) (c)"},
        {"0 (z) def 1023 (p) def 1024 (q) def -1 (n) def (0) load (1023) load /1024 load -1.0 load -0.0 load",
         "(z) (p) (q) (n) (z)"},
        {"[1] 2 def [1] load count", "0"},
        {"/add load /nosuchname load (x) load", "--operatortype-- --operatortype-- null"},
        {"/nosuchname load exec /nosuchname load exec", "", "PSEngine WARNING: unknown PS operator 'nosuchname'"},
        {"end end countdictstack 1 dict begin 1 dict begin cleardictstack countdictstack", "2 2"},
        {"globaldict /a 1 put globaldict /a known statusdict /processcolors get 10 dict maxlength", "true 4 9999"},
        {"<< /a 1 /b >> length << [1] 2 /c 3 >> /c get [ 1 2 >> 1 get << /a 1 >> /b get", "1 3 2 null"},
        {"/d << /k 1 >> def d /k known d /z known 5 /k known", "true false false"},
        {"/x where /dup where /save where exch pop", "false --dicttype-- true true"},
        {"/y 1 def 1 dict begin /y 2 store y end y", "2 2"},
        {"/z 1 dict def z begin /w 3 store end z /w known userdict /w known", "true false"},
        {"<< 5 (x) >> dup 5 undef length << /a 1 >> dup /b undef length", "0 1"},
        {"<< /a 1 >> dup << /b 2 >> exch copy length", "--dicttype-- 2"},
        {"5 array dictstack length", "2"},
        {"/a 5 array def a dictstack dup a eq exch length a 1 get userdict eq a 2 get {1} dictstack length",
         "false 2 true null 2"},
        {"currentdict userdict eq systemdict /errordict get /typecheck get", "true {}"},
        {"systemdict /StandardEncoding get 39 get systemdict /ISOLatin1Encoding get dup 45 get exch 173 get",
         "/quoteright /minus /hyphen"},
        {"$error /newerror get systemdict /FontDirectory known", "false true"},
    });
}

// cvs cuts its text to the string it is given: 1.5 into one byte is (1), and --nostringval-- into
// five is (--nos). Reals print with six digits. A number without a fraction has integertype, even
// when written 3.0. bind goes down into nested procedures but leaves a name alone once the program
// has redefined it.
TEST(PsInterp, Conversions)
{
    checkCases({
        {"123 10 string cvs 1.5 1 string cvs /abc 99 cvs [1] 20 string cvs [1] 5 string cvs",
         "(123) (1) (abc) (--nostringval--) (--nos)"},
        {"1000000 20 string cvs 3.14159265 20 string cvs 1e20 20 string cvs -0.0 5 string cvs true 5 string cvs",
         "(1000000) (3.14159) (1e+20) (0) (true)"},
        {"(abc) cvn 5 cvn /abc cvx xcheck (abc) cvx xcheck {1} cvlit [1] cvx /a cvx cvlit",
         "/abc / true true [1] {1} /a"},
        {"3.0 type 1e300 type null type mark type (s) type /n type {} type 1 dict type true type /add load type "
         "save type",
         "/integertype /realtype /nulltype /marktype /stringtype /nametype /arraytype /dicttype /booleantype "
         "/operatortype /savetype"},
        {"{setgray} bind {moveto {setgray}} bind", "{--operatortype--} {--operatortype-- {--operatortype--}}"},
        {"/setgray {pop} def {setgray} bind", "{setgray}"},
        {"[1] readonly {2} executeonly (x) noaccess", "[1] {2} (x)"},
    });
}

// cvi and cvr read a string as the scanner reads a number token; a string that holds no number
// raises the error PostScript names for it, which stopped takes and $error records.
TEST(PsInterp, StringNumberConversions)
{
    // Builds the line logged for the first occurrence of an error: error("typecheck", "cvi",
    // "abc") gives "PSEngine WARNING: typecheck in 'cvi' (abc)". Repeats of the same error from
    // the same operator are not logged one by one, so the rows write their "times in all" line by
    // hand.
    const auto error = [](const char *name, const char *op, const char *text) {
        return std::string("PSEngine WARNING: ") + name + " in '" + op + "' (" + text + ")";
    };
    const std::string typecheckCvi = error("typecheck", "cvi", "abc");
    // Differs from ProgramCase in owning its log text: the expected lines are put together at run
    // time from temporaries, and a const char * into one of those would dangle once the array is
    // built.
    struct Case {
        const char *program;
        const char *stack;
        std::string log;
    };
    // After an error the operand is still on the stack, below the true that stopped pushes, which
    // is why rows expect "(abc) true". Repeats are counted per operator: /x for cvi, {1} for cvr
    // and (s) for cvi make two first lines and one "2 times in all" for cvi. A real text is cut
    // towards zero by cvi, 3.99 to 3 and -3.99 to -3.
    const Case cases[] = {
        {"(   36000) cvi (36000   ) cvi (\t-12\n) cvi (+7) cvr", "36000 36000 -12 7", ""},
        {"(16#FF) cvi (2#1010) cvr (36#z) cvi (8#777) cvi", "255 10 35 511", ""},
        {"(1e3) cvi (2.5E-1) cvr (-.5) cvr (3.99) cvi (-3.99) cvi (1.5e2) cvr", "1000 0.25 -0.5 3 -3 150", ""},
        // Only the first token counts, as the token operator would read it.
        {"(12 34) cvi (5 abc) cvr", "12 5", ""},
        {"{(abc) cvi} stopped $error /errorname get $error /command get", "(abc) true /typecheck /cvi", typecheckCvi},
        {"{() cvr} stopped {(   ) cvr} stopped $error /errorname get", "() true (   ) true /syntaxerror",
         error("syntaxerror", "cvr", "") + "\nPSEngine WARNING: syntaxerror in 'cvr' -- 2 times in all"},
        {"{(/x) cvi} stopped {({1}) cvr} stopped {((s)) cvi} stopped", "(/x) true ({1}) true (\\(s\\)) true",
         error("typecheck", "cvi", "/x") + "\n" + error("typecheck", "cvr", "{1}")
             + "\nPSEngine WARNING: typecheck in 'cvi' -- 2 times in all"},
        {"{(1e999) cvr} stopped $error /errorname get {(1e999) cvi} stopped $error /errorname get",
         "(1e999) true /limitcheck (1e999) true /rangecheck",
         error("limitcheck", "cvr", "1e999") + "\n" + error("rangecheck", "cvi", "1e999")},
        {"{(1e30) cvi} stopped {(9223372036854775807) cvi} stopped", "(1e30) true (9223372036854775807) true",
         error("rangecheck", "cvi", "1e30") + "\nPSEngine WARNING: rangecheck in 'cvi' -- 2 times in all"},
        // An error that nothing catches is an uncaught stop: the program goes on after it.
        {"(abc) cvi 1", "(abc) 1", typecheckCvi + "\nPSEngine WARNING: uncaught 'stop' in PostScript"},
        {"0 1 2 {pop {(x) cvi} stopped pop pop} for", "",
         error("typecheck", "cvi", "x") + "\nPSEngine WARNING: typecheck in 'cvi' -- 3 times in all"},
        // Round trips through cvs, cvn and cvx.
        {"(  42 ) cvi 10 string cvs cvn 1.5 10 string cvs cvr (16#7FFFFFFF) cvi 20 string cvs cvi",
         "/42 1.5 2147483647", ""},
        {"/abc cvn /abc cvx cvn xcheck (abc) cvx cvn xcheck (abc) cvn xcheck /x 20 string cvs cvn",
         "/abc true true false /x", ""},
        {"3.25 cvi 3.25 cvr -2 cvi true cvr", "3 3.25 -2 0", ""},
    };
    for (const Case &c : cases) {
        const PsRunOutcome outcome = runPsProgram(QByteArray(c.program));
        EXPECT_FALSE(outcome.aborted) << c.program;
        EXPECT_EQ(outcome.stackForms().join(QLatin1Char(' ')).toStdString(), std::string(c.stack)) << c.program;
        EXPECT_EQ(outcome.logLines.join(QLatin1Char('\n')).toStdString(), c.log) << c.program;
    }
}

// Every built-in of the operator table is an operator value of systemdict in the modes where
// the table offers it, so that programs probing with known and where find it.
TEST(PsInterp, SystemdictHoldsTheOperatorTable)
{
    // Probing has to follow the dictionary stack: after a def of /lineto, where finds userdict,
    // while the entry in systemdict is still the operator.
    checkCases({
        {"systemdict /rlineto known /lineto where {systemdict eq} if systemdict /moveto get type",
         "true true /operatortype"},
        {"/exec where {systemdict eq} if /nosuchoperator where", "true false"},
        {"{moveto {lineto}} bind", "{--operatortype-- {--operatortype--}}"},
        {"/lineto {pop pop} def /lineto where {userdict eq} if systemdict /lineto get type", "true /operatortype"},
    });
    // Both modes are run because some table entries are marked documentOnly and must show up in
    // one mode and stay out of the other.
    for (const bool document : {false, true}) {
        // The program is empty, so systemdict is seen as the setup leaves it, before any program
        // text could change it.
        runPsProgram(QByteArray(), nullptr, nullptr, nullptr, document, [&](teskpdf::Interp &interp) {
            for (const teskpdf::OperatorEntry &entry : teskpdf::allOperators()) {
                const teskpdf::PsObject value = interp.systemDict.dictGet(QByteArray(entry.name));
                const bool offered = !entry.documentOnly || document;
                // Compares in both directions: an offered entry has to be an operator value, and a
                // document-only entry must not be one when document mode is off. A one-sided check
                // would let such an entry slip into the plain mode unnoticed.
                EXPECT_EQ(value.type == teskpdf::PsObjectType::Operator, offered) << entry.name << " " << document;
                if (offered) {
                    // The value must carry its own table name, so an operator filed under another
                    // operator's key is noticed too. It is asked only for offered entries, since
                    // the others have no operator value to look at.
                    EXPECT_EQ(value.text, QByteArray(entry.name));
                }
            }
        });
    }
}

// Stack operators are forgiving when operands run short: pop on an empty stack does nothing, exch
// and dup fill the gap with null, and an index that reaches too deep gives null.
TEST(PsInterp, StackOperators)
{
    // A copy count above the stack depth is taken off and nothing is copied, so "1 2 3 copy"
    // leaves 1 2. Copying between containers returns only the part that was filled: [1 2] into [0
    // 0 0] pushes [1 2] while d itself reads [1 2 0]. With no mark on the stack, ], counttomark
    // and cleartomark take the whole stack as their range, so "mark 1 2 ] 3 4 ]" nests the first
    // array in the second.
    checkCases({
        {"1 2 3 copy", "1 2"},
        {"1 2 0 copy -1 copy 2 copy", "1 2 1 2"},
        {"(abc) (xy) copy [1 2 3] [0 0] copy", "(ab) [1 2]"},
        {"/d [0 0 0] def [1 2] d copy d", "[1 2] [1 2 0]"},
        {"1 2 3 5 index 1 2 3 1 index", "1 2 3 null 1 2 3 2"},
        // The count's place takes the copy: strings shared, a count that is no number reads 0.
        {"index 1 (a) 0 index (b) (c) 1 index 7 (s) index [1] -1 index", "null 1 (a) (a) (b) (c) (b) 7 7 [1] null"},
        {"(a) 0 index dup 0 (b) putinterval", "(b) (b)"},
        {"(a) (b) (c) 3 1 roll (a) (b) (c) 3 -1 roll", "(c) (a) (b) (b) (c) (a)"},
        {"1 2 3 3 0 roll 3 3 roll 3 -3 roll 0 1 roll", "1 2 3"},
        {"pop pop dup", "null null"},
        {"1 exch", "1 null"},
        {"1 2 counttomark mark 1 2 counttomark", "1 2 2 mark 1 2 2"},
        {"mark 1 2 ] 3 4 ]", "[[1 2] 3 4]"},
        {"1 mark 2 3 cleartomark 5 6 cleartomark", ""},
        {"1 2 clear count null", "0 null"},
        {"Dup", "", "PSEngine WARNING: unknown PS operator 'Dup'"},
    });
}

// Operands of the wrong kind are turned into something usable: 2.9 setlinecap stores 2, a name in
// a dash array counts as 0, "5 7 setdash" stores an empty array with offset 7, and "1
// setoverprint" stores false.
TEST(PsInterp, GraphicsStateAndVm)
{
    // "currentcolorscreen ] length" and "cachestatus ] length" count the results of an operator:
    // with no mark below, ] gathers all that was pushed. The times and memory figures are
    // constants, so the expected values do not depend on the machine. setglobal true leaves
    // currentglobal false, which fits the single local memory.
    checkCases({
        {"gsave 5 setlinewidth grestore currentlinewidth grestore", "1"},
        {"2.9 setlinecap currentlinecap -1.5 setlinejoin currentlinejoin 3 setmiterlimit currentmiterlimit", "2 -1 3"},
        {"[3 /x 2] 1 setdash currentdash 5 7 setdash currentdash", "[3 0 2] 1 [] 7"},
        {"currentcolorscreen ] length", "12"},
        {"cachestatus ] length", "7"},
        {"currentscreen", "60 45 {dup mul exch dup mul add 1 exch sub}"},
        {"currenthalftone /Frequency get currenttransfer currentstrokeadjust", "60 {} false"},
        {"1 setscreen (s) status 4 5 setflat currentflat", "false 4 5"},
        // initgraphics resets the state and leaves the gsave stack alone.
        {"2 setlinewidth gsave gsave 3 setlinewidth initgraphics currentlinewidth grestore currentlinewidth", "1 2"},
        {"/DeviceRGB setcolorspace gsave /DeviceCMYK setcolorspace gsave 3 setlinewidth initgraphics "
         "currentcolorspace currentlinewidth grestore currentlinewidth grestore currentcolorspace",
         "[/DeviceGray] 1 1 [/DeviceRGB]"},
        {"true setoverprint currentoverprint 1 setoverprint currentoverprint", "true false"},
        {"true setglobal currentglobal setpacking currentpacking bindnow clonedict clonearray 1", "false 1"},
        // gcheck: simple values are global, composite ones live in the single local memory.
        {"vmstatus usertime realtime 1 vmreclaim 5 gcheck (s) gcheck", "1 1000000 10000000 0 0 true false"},
        {"true setpacking [1 2] dup 0 5 put", "[5 2]"},
    });
}

// restore has to undo what happened to dictionaries, arrays, strings and the graphics state alike,
// also when the change came through a window, through cvs or astore, or through a second
// reference. Restoring an outer save undoes the inner levels with it. A save value already used,
// or an operand that is no save at all, changes nothing.
TEST(PsInterp, SaveAndRestore)
{
    // Rows often fetch a value before restore and another one after, with exch bringing the save
    // value to the top. In the (ab) row the outer level writes A, the inner one B and C; the inner
    // restore brings back (Ab), so byte 1 reads 98, and the outer one (ab), so byte 0 reads 97. A
    // change recorded only at the first level would leave C in place.
    checkCases({
        {"save /x 1 def restore /x where", "false"},
        {"/z 5 def /p {z} def save userdict /z undef p restore p", "5", "PSEngine WARNING: unknown PS operator 'z'"},
        {"/s (abc) def /t s def save s 0 88 put t exch restore t s 1 2 getinterval", "(abc) (abc) (bc)"},
        {"/s (abc) def save s 1 2 getinterval 0 88 put restore s", "(abc)"},
        {"/a [1 2 3] def save /s1 exch def a 0 9 put save pop a 1 8 put s1 restore a", "[1 2 3]"},
        {"save 1 dict dup /k 1 put exch restore length", "0"},
        {"/a [1 2 3 4] def /b a 1 2 getinterval def save b 0 9 put restore a b", "[1 2 3 4] [2 3]"},
        {"/a [1 2 3 4] def /b a 1 3 getinterval 1 2 getinterval def /v save def [7] b copy pop 5 6 b astore pop "
         "b 1 [8] putinterval a aload pop v restore a",
         "1 2 5 8 [1 2 3 4]"},
        {"3 setlinewidth save gsave gsave 7 setlinewidth restore currentlinewidth", "3"},
        {"save grestoreall 4 setlinewidth restore currentlinewidth", "4"},
        {"save 5 setlinewidth restore currentlinewidth 5 restore", "1"},
        {"save dup restore 6 setlinewidth restore currentlinewidth", "6"},
        {"/d 1 dict def save d /k 1 put d /k undef d /j 2 put restore d length", "0"},
        {"/a [0] def save a 0 (x) put save a 0 (y) put restore a 0 get exch restore a 0 get", "(x) 0"},
        // A container changed in one level is recorded afresh in the next one, nested or not.
        {"/s (ab) def save s 0 65 put save s 0 66 put s 1 67 put restore s 1 get exch restore s 0 get", "98 97"},
        {"/d 1 dict def save d /k 1 put restore save d /k 2 put restore d /k known", "false"},
        {"/a [0] def save a 0 1 put restore save pop a 0 2 put save a 0 3 put restore a 0 get", "2"},
        {"/v 20 string def save 123 v cvs pop restore v 0 3 getinterval", "(\\000\\000\\000)"},
        {"/a [1] def save a 0 9 put a", "--savetype-- [9]"},
    });
}

// An unknown name is logged once per name, however often it is met, and pushes nothing. Being
// unknown must not stick, though: p finds y as soon as something defines it. A stop or exit with
// nothing around it does not end the program; the stop is logged, the exit is not.
TEST(PsInterp, ControlAndWarnings)
{
    // The literal "a\x01" is split before the b because a C++ hex escape takes in all hex digits
    // that follow, and \x01b would be a single character. In the log control bytes appear as \x
    // escapes, a backslash is doubled, and the byte FF comes out as the two UTF-8 bytes C3 BF. The
    // nesting warning ends with six of the procedure names involved.
    checkCases({
        {"foo foo 1 foo", "1", "PSEngine WARNING: unknown PS operator 'foo'"},
        {"/B 1 dict def /A 1 dict def /C << /x 5 >> def /p {x} def A begin B begin p cleardictstack C begin B begin p",
         "5", "PSEngine WARNING: unknown PS operator 'x'"},
        {"/p {y} def p /y 7 def p 1 dict begin /y {8} def p end p", "7 8 7",
         "PSEngine WARNING: unknown PS operator 'y'"},
        {"stop 1 exit 2", "1 2", "PSEngine WARNING: uncaught 'stop' in PostScript"},
        {"a\x01"
         "b\x7f",
         "", "PSEngine WARNING: unknown PS operator 'a\\x01b\\x7f'"},
        {"x\xff\x85\\", "", "PSEngine WARNING: unknown PS operator 'x\xc3\xbf\\x85\\\\'"},
        {"/f {f} def {f} stopped", "true",
         "PSEngine WARNING: execstackoverflow -- procedure nesting deeper than 250, the PostScript likely "
         "recurses without end (f > f > f > f > f > f)"},
    });
}

// cvx makes a string executable: exec, a name holding it and a procedure meeting it run its
// bytes as program text, with the exit, stop and depth rules of procedures.
TEST(PsInterp, ExecutableStringsRunAsProgramText)
{
    // A text that ends inside a string or procedure closes it silently: the characters 1 (ab run
    // as program text give 1 and (ab), and 1 {2 3 gives 1 and {2 3}. In the last row x and y both
    // run into the depth limit and both stopped calls answer true, but only the first overflow is
    // logged.
    checkCases({
        {"(1 2 add) cvx exec (1 2 add) exec", "3 (1 2 add)"},
        // A prolog's version test: the version string run gives a number.
        {"version cvx exec dup type exch 38 ge", "/integertype true"},
        {"/s (3 4 mul) cvx def s s /s load xcheck", "12 12 true"},
        // In a procedure an executable string element runs; a procedure element is pushed.
        {"[1 (2 3) cvx 4] cvx exec {1 {2} (3) 4} exec", "1 2 3 4 1 {2} (3) 4"},
        {"(x) cvx cvlit exec (x) cvx dup xcheck exch cvlit xcheck (x) xcheck (x) cvx type (x) cvx length",
         "(x) true false false /stringtype 1"},
        // Names holding executable strings are run, not compared where they stand.
        {"/a (5) cvx def /b (5) def {a 5 eq a b eq} exec", "true false"},
        {"{(1 (stop) cvx exec 2) cvx exec 3} stopped 9", "1 true 9"},
        {"1 1 3 {(dup 2 eq {exit} if) cvx exec} for (4 exit 5) cvx loop", "1 2 4"},
        {"(1 (abc) cvx exec) cvx exec", "1", "PSEngine WARNING: unknown PS operator 'abc'"},
        // Unterminated strings and procedures inside the text end as the token operator ends them.
        {"(1 \\(ab) cvx exec (1 {2 3) cvx exec", "1 (ab) 1 {2 3}"},
        {"/x (x) cvx def {x} stopped pop 5", "5",
         "PSEngine WARNING: execstackoverflow -- procedure nesting deeper than 250, the PostScript likely "
         "recurses without end (x > x > x > x > x > x)"},
        {"/x (x) cvx def {x} stopped /y {(y) cvx exec} def {y} stopped", "true true",
         "PSEngine WARNING: execstackoverflow -- procedure nesting deeper than 250, the PostScript likely "
         "recurses without end (x > x > x > x > x > x)"},
    });
}

// Counts the depth by what the procedure leaves behind: each level of g that runs pushes one 1
// above the mark, the pop takes off the true from stopped, and counttomark reads the number of
// levels.
TEST(PsInterp, RecursionStopsAt250Levels)
{
    const PsRunOutcome outcome = runPsProgram("/g {1 g} def mark {g} stopped pop counttomark");
    // stopped's own procedure is one of the 250 levels.
    EXPECT_EQ(outcome.stackForms().last(), QStringLiteral("249"));
    // A single line, although 250 levels are left one after the other; the overflow is reported
    // where it happens and not again by the callers.
    EXPECT_EQ(outcome.logLines.size(), 1);
}

TEST(PsInterp, DeeplyNestedValuesAreFreed)
{
    // Freeing a chain of 300,000 nested arrays and dictionaries, or of both in turn, must not
    // recurse per level. The chains hold more than the default memory budget.
    teskpdf::PsJobLimits limits;
    // The 64-bit cast comes before the shift because 2 << 30 is 2147483648, one more than a 32-bit
    // int can hold.
    limits.memoryBudget = std::int64_t(2) << 30;
    // "[exch]" wraps the value below it: [ pushes a mark, exch moves the older value above that
    // mark, and ] collects it into a new one-element array. "<< exch /k exch >>" does the same
    // under the key /k. The pop that opens each body drops the loop counter, and the pop after
    // each of the first two loops frees a whole chain at once.
    const PsRunOutcome outcome = runPsProgram(
        "[] 1 1 300000 {pop [exch]} for pop << >> 1 1 100000 {pop << exch /k exch >>} for pop "
        "[] 1 1 100000 {pop << exch /k exch >> [exch]} for pop 1",
        &limits);
    EXPECT_FALSE(outcome.aborted);
    // The 1 at the end proves that the program got past freeing all three chains; the third is
    // dropped by the pop in front of it.
    EXPECT_EQ(outcome.stackForms(), QStringList{QStringLiteral("1")});
}

// The reader's own limit on nested braces, apart from the limit on running procedures. All 300
// closing braces still have to be matched, or the text after them would be taken for part of the
// procedure.
TEST(PsInterp, DeepProcedureNestingIsSkipped)
{
    // Levels 1 to 200 are read; the 201st, with everything inside it, becomes an empty procedure.
    const QByteArray deep = QByteArray(300, '{') + "1" + QByteArray(300, '}')
                            + " 0 exch {dup length 0 eq {exit} if 0 get exch 1 add exch} loop pop 2";
    const PsRunOutcome outcome = runPsProgram(deep);
    // The loop walks inwards and adds 1 per step until it meets an empty procedure. It starts at
    // level 1 with the counter at 0 and finds level 201 empty, so it stops at 200. The 2 shows
    // that the rest of the program ran.
    EXPECT_EQ(outcome.stackForms(), (QStringList{QStringLiteral("200"), QStringLiteral("2")}));
    EXPECT_EQ(outcome.logLines,
              QStringList{
                  QStringLiteral("PSEngine WARNING: procedures nested deeper than 200 levels -- inner part skipped")});
}

// Each limit is set far below its default so that small programs reach it, and the text of the
// error is compared to make sure that the intended limit ended the job and not another one.
TEST(PsInterp, TokenLimitAndBudgetsEndTheJob)
{
    teskpdf::PsJobLimits limits;
    limits.tokenLimit = 5;
    EXPECT_FALSE(runPsProgram("1 2 3 4 5", &limits).aborted);
    // The blank after the 5 is the whole difference from the line before: with text left over, the
    // interpreter starts looking for a sixth token and passes the limit, even though there is none
    // to find.
    const PsRunOutcome pastTokens = runPsProgram("1 2 3 4 5 ", &limits);
    EXPECT_TRUE(pastTokens.aborted);
    // Ending the job leaves the stack alone; the five numbers read within the limit are still
    // there to be inspected.
    EXPECT_EQ(pastTokens.stackForms().join(QLatin1Char(' ')), QStringLiteral("1 2 3 4 5"));
    EXPECT_EQ(pastTokens.logLines,
              QStringList{QStringLiteral("PSEngine ERROR: timeout -- PostScript job passed its limit of 5 top-level "
                                         "tokens")});

    // Starts from the defaults again, since the token limit of 5 would otherwise end these
    // programs before they use any memory worth counting.
    limits = teskpdf::PsJobLimits();
    // 256 << 20 is 268435456, the number that the expected error line spells out; the two have to
    // be changed together.
    limits.memoryBudget = std::int64_t(256) << 20;
    // Several ways to use up memory: strings kept alive by an array, a stack that doubles with
    // each "count copy", large arrays left on the stack, single pushes without end, and aload
    // spreading a million elements per pass. All have to end in the same one log line.
    for (const char *program :
         {"/a 1000 array def 0 1 999 {a exch 16777216 string put} for", "1 64 {count copy} repeat",
          "{1000000 array} loop", "[ {1} loop {1} loop {1} loop ]", "/a 1048576 array def 1 200 {pop a aload} for"}) {
        const PsRunOutcome outcome = runPsProgram(program, &limits);
        EXPECT_TRUE(outcome.aborted) << program;
        EXPECT_EQ(outcome.logLines,
                  QStringList{QStringLiteral(
                      "PSEngine ERROR: VMerror -- PostScript job passed its memory budget of 268435456 bytes")})
            << program;
    }

    limits = teskpdf::PsJobLimits();
    // Small enough to end at once, yet above the few hundred units that the setup of a job uses.
    limits.operatorBudget = 100000;
    // The first program has an empty inner body and executes no operator by name in it, so passes
    // of a loop must use up budget as well or it would never end.
    for (const char *program : {"{{} loop} loop", "{1 pop} loop", "{0 1 999999 {pop} for} loop"}) {
        const PsRunOutcome outcome = runPsProgram(program, &limits);
        EXPECT_TRUE(outcome.aborted) << program;
        EXPECT_EQ(
            outcome.logLines.last(),
            QStringLiteral("PSEngine ERROR: timeout -- PostScript job passed its budget of 100000 executed operators"))
            << program;
    }
}

// An if, ifelse, eq, ne or putinterval that the operator budget stops finds its operands on
// the stack, exactly as when the name is another one that runs the same built-in.
TEST(PsInterp, BudgetStopsConditionalsWithTheirOperands)
{
    // In each pair the left program uses the built-in's own name and the right one an alias made
    // by "/iff /if cvx def", an executable name that leads to the same built-in. The left program
    // defines the alias too, without using it, so that both spend the same budget before p runs.
    const std::pair<const char *, const char *> programs[] = {
        {"/iff /if cvx def /p {true {1} if 2 false {3} if} def p p",
         "/iff /if cvx def /p {true {1} iff 2 false {3} iff} def p p"},
        {"/ifels /ifelse cvx def /p {true {1} {2} ifelse false {3} {4} ifelse} def p p",
         "/ifels /ifelse cvx def /p {true {1} {2} ifels false {3} {4} ifels} def p p"},
        {"/eqq /eq cvx def /nee /ne cvx def /a (x) def /b (y) def /p {a b eq a a ne b a eq} def p p",
         "/eqq /eq cvx def /nee /ne cvx def /a (x) def /b (y) def /p {a b eqq a a nee b a eqq} def p p"},
        {"/pin /putinterval cvx def /s (abcd) def /t (X) def /p {s 0 t putinterval s 2 t putinterval} def p p",
         "/pin /putinterval cvx def /s (abcd) def /t (X) def /p {s 0 t pin s 2 t pin} def p p"},
    };
    for (const auto &[joined, plain] : programs) {
        // Every budget up to the first that lets the program end (a new job's setup uses a few
        // hundred units first).
        bool ended = false;
        // Stepping by one stops the job at each possible point in turn, including those between
        // pushing the operands and running the operator. The upper bound keeps the test finite
        // should a program never get through.
        for (int budget = 1; budget <= 100000 && !ended; ++budget) {
            teskpdf::PsJobLimits limits;
            limits.operatorBudget = budget;
            const PsRunOutcome a = runPsProgram(joined, &limits);
            const PsRunOutcome b = runPsProgram(plain, &limits);
            EXPECT_EQ(a.aborted, b.aborted) << joined << " " << budget;
            // The procedures on the stack of a job stopped early differ in the name only.
            QStringList plainStack = b.stackForms();
            // Only forms that open with a brace are rewritten. A job stopped during the
            // definitions can leave /iff or /ifels itself on the stack, and those are alike in
            // both programs and must stay as they are.
            for (QString &form : plainStack)
                if (form.startsWith(QLatin1Char('{')))
                    form.replace(QStringLiteral("iff"), QStringLiteral("if"))
                        .replace(QStringLiteral("ifels"), QStringLiteral("ifelse"))
                        .replace(QStringLiteral("eqq"), QStringLiteral("eq"))
                        .replace(QStringLiteral("nee"), QStringLiteral("ne"))
                        .replace(QStringLiteral(" pin"), QStringLiteral(" putinterval"));
            EXPECT_EQ(a.stackForms(), plainStack) << joined << " " << budget;
            // The first budget that lets the plain program finish ends the search; the comparison
            // above has by then covered the finished run as well.
            ended = !b.aborted;
        }
        // Without this check a program that is stopped at all budgets tried would pass, having
        // never shown that it can finish.
        EXPECT_TRUE(ended) << joined;
    }
}

// Runs "teskprobe ps-run" on the program, from a file or (with an empty directory) from standard input.
QString runProbe(const QByteArray &program, int *exitCode, const QString &directory = QString())
{
    QProcess probe;
    if (directory.isEmpty()) {
        probe.start(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("ps-run"), QStringLiteral("-")});
        probe.write(program);
        // Closing the channel gives the probe its end of input; it reads the program from standard
        // input and would otherwise wait for more.
        probe.closeWriteChannel();
    } else {
        const QString path = directory + QStringLiteral("/program.ps");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(program);
        // Closed before the probe starts, so that buffered bytes are in the file when the other
        // process opens it.
        file.close();
        probe.start(QStringLiteral(TESKPROBE_PATH), {QStringLiteral("ps-run"), path});
    }
    // Also does the pending input and output: write only queued the program, and for the 40 MB
    // ones the bytes reach the probe while this call waits. The limit is two minutes, given in
    // milliseconds.
    probe.waitForFinished(120000);
    *exitCode = probe.exitCode();
    // Only standard output is returned, so the log lines that the tests expect must be printed
    // there together with the stack.
    return QString::fromUtf8(probe.readAllStandardOutput());
}

TEST(PsInterp, ProbeCommandPrintsLogAndStack)
{
    // The base directory comes from the environment; QTemporaryDir replaces the XXXXXX with a
    // unique suffix and removes the directory with its contents when the test ends.
    QTemporaryDir dir(QString::fromLocal8Bit(qgetenv("TESK_TEST_TMP")) + QStringLiteral("/psrun-XXXXXX"));
    // ASSERT here, as the first run needs the directory for its program file.
    ASSERT_TRUE(dir.isValid());
    int exitCode = -1;
    // Fixes the output format: log lines first, then the word stack, then one value a line from
    // the bottom up. foo occurs twice and is logged once. The line break inside the PostScript
    // string is printed as \n again, which keeps a value on one line.
    EXPECT_EQ(runProbe("1 2.5 (a\\nb) /n {x [1]} mark null foo foo true 1 dict", &exitCode, dir.path()).toStdString(),
              std::string("PSEngine WARNING: unknown PS operator 'foo'\nstack\n1\n2.5\n(a\\nb)\n/n\n{x [ 1 ]}\nmark\n"
                          "null\ntrue\n--dicttype--\n"));
    EXPECT_EQ(exitCode, 0);
    // The main loop's 40,000,001st pass ends the job.
    EXPECT_EQ(runProbe(QByteArray(40'000'000, ')'), &exitCode).toStdString(),
              std::string("PSEngine WARNING: unknown PS operator ')'\nstack\n"));
    EXPECT_EQ(exitCode, 0);
    // One blank more than the run above, and the job goes from finished to aborted: the limit
    // itself is allowed, the step past it is not. An aborted run prints the word abort ahead of
    // the stack and exits with 2, while a run with mere warnings exits with 0.
    EXPECT_EQ(runProbe(QByteArray(40'000'000, ')') + ' ', &exitCode).toStdString(),
              std::string("PSEngine WARNING: unknown PS operator ')'\nPSEngine ERROR: timeout -- PostScript job "
                          "passed its limit of 40000000 top-level tokens\nabort\nstack\n"));
    EXPECT_EQ(exitCode, 2);
}

// Tiny programs that would run for minutes or take the machine's memory end at once with the
// error that names what they ran into; a warning the loop meets again and again comes once,
// with its count at the end.
TEST(PsInterp, ProgramsWithoutEndStopFast)
{
    // 201326592 is 192 times 1048576, so 192 MiB: the budget the probe works with when the program
    // text is all it is given. The rows that end on memory share this line.
    const QString memory = QStringLiteral(
        "PSEngine ERROR: VMerror -- PostScript job passed its memory budget of 201326592 bytes\n");
    // Whole outputs are compared, so a row fixes the order of the lines too: a warning at its
    // first occurrence, its count at the end, and an error followed by abort and the stack. In the
    // row of caught overflows the outer stopped and the five passes of for each catch one, which
    // makes six in all and six times true.
    struct Case {
        const char *name;
        QByteArray program;
        QString output;
        int exitCode;
    } cases[] = {
        // A limit error that nothing catches ends the job, as in any PostScript interpreter.
        {"dictionaries begun without end", "{ 10 dict begin } loop countdictstack",
         QStringLiteral("PSEngine WARNING: dictstackoverflow -- more than 1000 dictionaries on the dictionary stack, "
                        "the PostScript likely begins dictionaries without end\n"
                        "PSEngine ERROR: dictstackoverflow -- not caught by the PostScript, the job ends\n"
                        "abort\nstack\n"),
         2},
        {"overflow caught again and again",
         "{ { 10 dict begin } loop } stopped 0 1 4 { pop { 1 dict begin } stopped } for end",
         QStringLiteral(
             "PSEngine WARNING: dictstackoverflow -- more than 1000 dictionaries on the dictionary stack, "
             "the PostScript likely begins dictionaries without end\n"
             "PSEngine WARNING: dictstackoverflow -- 6 times in all\nstack\ntrue\ntrue\ntrue\ntrue\ntrue\ntrue\n"),
         0},
        {"arrays beyond the budget", "{ 100000000 array pop } loop",
         QStringLiteral("PSEngine WARNING: limitcheck in 'array' (1e+08)\n") + memory
             + QStringLiteral("abort\nstack\n"),
         2},
        {"strings beyond the budget", "{ 1e10 string pop } loop",
         QStringLiteral("PSEngine WARNING: limitcheck in 'string' (1e+10)\n") + memory
             + QStringLiteral("abort\nstack\n"),
         2},
        {"pages without end", "{ showpage } loop", memory + QStringLiteral("abort\nstack\n"), 2},
        {"a clamped size asked again and again", "0 1 99999 { pop 2.5 array pop -1 string pop } for 3 array length",
         QStringLiteral("PSEngine WARNING: limitcheck in 'array' (2.5)\nPSEngine WARNING: limitcheck in 'string' (-1)\n"
                        "PSEngine WARNING: limitcheck in 'array' -- 100000 times in all\n"
                        "PSEngine WARNING: limitcheck in 'string' -- 100000 times in all\nstack\n3\n"),
         0},
    };
    for (const Case &c : cases) {
        int exitCode = -1;
        EXPECT_EQ(runProbe(c.program, &exitCode).toStdString(), c.output.toStdString()) << c.name;
        EXPECT_EQ(exitCode, c.exitCode) << c.name;
    }
}

} // namespace

namespace {

// A name that a procedure ran once must find what the dictionaries hold now after each way
// the program can change them: every case runs its procedure before and after the change.
TEST(PsInterp, ProcedureNamesFollowEveryDictionaryChange)
{
    // output is all that the probe prints, log lines included, so a row without a warning line
    // also says that every name was found.
    struct Case {
        const char *what;
        const char *program;
        const char *output;
    };
    // Each value in an output belongs to one run of the procedure, which shows the step where an
    // old lookup survived. For the operator replaced in place, "3 2 f" gives 5 with add, 1 with
    // sub and 6 with mul. In the bind row q keeps z as a name and leaves 1 2, while r is bound
    // after z became add and gives 3 even though z is redefined before r runs.
    const Case cases[] = {
        {"built-in redefined in userdict", "/p {1 2 add} def p /add {mul} def p", "stack\n3\n2\n"},
        {"begin and end of a shadowing dictionary", "/x 1 def /p {x} def p 1 dict dup /x 2 put begin p end p",
         "stack\n1\n2\n1\n"},
        {"undef of the shadowing key", "/x 1 def 1 dict begin /x 2 def /p {x} def p currentdict /x undef p end",
         "stack\n2\n1\n"},
        {"undef of the only definition", "/x 1 def /p {x} def p userdict /x undef p",
         "PSEngine WARNING: unknown PS operator 'x'\nstack\n1\n"},
        {"definition of a name that was unknown", "/p {y} def p /y 5 def p",
         "PSEngine WARNING: unknown PS operator 'y'\nstack\n5\n"},
        {"restore undoing a def", "/x 1 def /p {x} def p /s save def p /x 2 def p s restore p", "stack\n1\n1\n2\n1\n"},
        {"def after save into a dictionary that restore keeps",
         "/x 1 def /s null def /p {x} def p save /s exch def p /x 2 def p s restore p", "stack\n1\n1\n2\n1\n"},
        {"put through another reference", "/x 1 def /p {x} def p userdict /x 2 put p", "stack\n1\n2\n"},
        {"operator replaced by another operator in place",
         "/f /add load def /p {3 2 f} def p /f /sub load def p userdict /f /mul load put p", "stack\n5\n1\n6\n"},
        {"operator replaced by a procedure and back",
         "/f /add load def /p {3 2 f} def p /f {pop} def p /f /sub load def p", "stack\n5\n3\n1\n"},
        {"put into currentdict through another reference",
         "/d 1 dict def d begin /x 1 def /p {x} def p d /x 2 put p end", "stack\n1\n2\n"},
        {"store into a lower dictionary", "/x 1 def /p {x} def 1 dict begin p /x 2 store p end p", "stack\n1\n2\n2\n"},
        {"bind before and after a redefinition",
         "/p {0.5 setgray currentgray} bind def p /setgray {pop} def p /q {0.25 setgray currentgray} bind def q",
         "stack\n0.5\n0.5\n0.5\n"},
        {"clear of the dictionary stack", "/x 1 def /p {x} def 1 dict begin /x 2 def p cleardictstack p",
         "stack\n2\n1\n"},
        {"name read again from the program text", "/x 1 def x /x 2 def x 1 dict begin /x 3 def x end x",
         "stack\n1\n2\n3\n2\n"},
        {"if redefined after a procedure ran it", "/p {true {1} if} def p /if {pop pop 7} def p", "stack\n1\n7\n"},
        {"unknown name entered through another reference under a string key", "/p {y} def p userdict (y) 5 put p",
         "PSEngine WARNING: unknown PS operator 'y'\nstack\n5\n"},
        {"unknown name defined by a dictionary that begin brings, undefined again after end",
         "1 dict dup /y 5 put /d exch def /p {y} def p d begin p end p",
         "PSEngine WARNING: unknown PS operator 'y'\nstack\n5\n"},
        {"unknown name stored", "/p {y} def p /y 5 store p", "PSEngine WARNING: unknown PS operator 'y'\nstack\n5\n"},
        {"restore bringing back a name undefined after save",
         "/y 5 def /p {y} def /s save def userdict /y undef p s restore p",
         "PSEngine WARNING: unknown PS operator 'y'\nstack\n5\n"},
        {"bind of a name unknown at first, defined as an operator before the next bind",
         "/q {1 2 z} bind def q /z /add load def /r {1 2 z} bind def /z {pop pop 0} def r",
         "PSEngine WARNING: unknown PS operator 'z'\nstack\n1\n2\n3\n"},
        {"ifelse shadowed by begin, back after end",
         "/p {true {1} {2} ifelse} def p 1 dict begin /ifelse {pop pop pop 8} def p end p", "stack\n1\n8\n1\n"},
        {"eq redefined after a procedure compared with it", "/a 1 def /p {a a eq} def p /eq {pop pop 7} def p",
         "stack\ntrue\n7\n"},
        {"ne shadowed by begin, back after end",
         "/a 1 def /b 2 def /p {a b ne} def p 1 dict begin /ne {pop pop 9} def p end p", "stack\ntrue\n9\ntrue\n"},
        {"compared value redefined, shadowed and made a procedure",
         "/a (x) def /b (x) def /p {a b eq} def p /a (y) def p 1 dict begin /b (y) def p end /a {(x)} def p",
         "stack\ntrue\nfalse\ntrue\ntrue\n"},
    };
    for (const Case &c : cases) {
        int exitCode = -1;
        // Goes through the probe, so a row gets a process of its own and cannot find lookups left
        // behind by the row before it.
        EXPECT_EQ(runProbe(c.program, &exitCode).toStdString(), std::string(c.output)) << c.what;
        EXPECT_EQ(exitCode, 0) << c.what;
    }
}

// Name lookups are kept across begin and end; each row changes a dictionary between lookups
// made under the same stack again, so a stale answer would show. The values were checked
// against Ghostscript.
TEST(PsInterp, NameLookupsFollowChangesAcrossBeginAndEnd)
{
    // values holds the stack alone, separated by blanks, and log defaults to none; the loop below
    // puts both into the form the probe prints.
    struct Case {
        const char *what;
        const char *program;
        const char *values; // the final stack, bottom first
        const char *log = "";
    };
    // In the row with one dictionary on the stack twice, x is 1 in userdict, 2 in d and 3 in e.
    // Beginning d, e and d gives 2 3 2, ending them one by one gives 3 2 1, and beginning d twice
    // gives 2, then 2 after one end and 1 after the other. An answer remembered by the top
    // dictionary alone, or by the depth alone, would go wrong in rows like these.
    const Case cases[] = {
        {"shadowed by begin, back after end, twice",
         "/x 1 def /d 1 dict def d /x 2 put /p {x} def 2 {p d begin p end p} repeat", "1 2 1 1 2 1"},
        {"def of a new key inside, kept for the next turn",
         "/x 1 def /d 1 dict def /p {x} def 2 {d begin p /x 2 def p end p} repeat", "1 2 1 2 2 1"},
        {"put into the shadowed dictionary while shadowed",
         "/x 1 def /d 1 dict def d /x 2 put /p {x} def d begin p userdict /x 3 put p end p d begin p end p",
         "2 2 3 2 3"},
        {"put into a dictionary while it is off the stack",
         "/x 1 def /d 1 dict def d /x 2 put /p {x} def d begin p end d /x 5 put p d begin p end p", "2 1 5 1"},
        {"undef outside and inside",
         "/x 1 def /d 1 dict def d /x 2 put /p {x} def d begin p end d /x undef d begin p end p "
         "d begin /x 3 def p currentdict /x undef p end p",
         "2 1 1 3 1 1"},
        {"store into a lower dictionary, seen after end",
         "/x 1 def /d 1 dict def /p {x} def d begin p /x 2 store p end p d begin p end p", "1 2 2 2 2"},
        {"restore undoing a def of a new key",
         "/x 1 def /d 1 dict def /p {x} def d begin p end /s save def d begin /x 2 def p end p s restore "
         "d begin p end p",
         "1 2 1 1 1"},
        {"restore undoing a def of a key in place",
         "/x 1 def /d 1 dict def /p {x} def d begin /x 2 def p end /s save def d begin /x 3 def p end p "
         "s restore d begin p end p",
         "2 3 1 2 1"},
        {"the same dictionary on the stack twice",
         "/x 1 def /d 1 dict def d /x 2 put /e 1 dict def e /x 3 put /p {x} def d begin p e begin p d begin p end "
         "p end p end p d begin d begin p end p end p",
         "2 3 2 3 2 1 2 2 1"},
        {"a dictionary changed and replaced while off the stack, then begun again",
         "/x 1 def /d 1 dict def /p {x} def d begin p end d /x 7 put d begin p end p /old d def /d 1 dict def "
         "d begin p end old /x 8 put old begin p end p",
         "1 7 1 1 8 1"},
        {"userdict redefining a built-in under begun dictionaries",
         "/p {1 2 add} def 1 dict begin p end userdict /add {mul} put 1 dict begin p end p userdict /add undef "
         "/d 1 dict def d begin p end d begin p end",
         "3 2 2 3 3"},
        {"systemdict redefining a built-in under begun dictionaries",
         "/p {(abc) length} def /d 1 dict def d begin p end systemdict /length {pop 9} put d begin p end p "
         "systemdict /length undef d begin p end",
         "3 9 9 3"},
        {"cleardictstack between begins",
         "/x 1 def /d 1 dict def d /x 2 put /p {x} def d begin p cleardictstack p d begin p end p", "2 1 2 1"},
        {"a fresh dictionary begun each turn",
         "/p {x} def /x 9 def 0 1 2 { 1 dict dup /x 4 -1 roll put begin p end p } for", "0 9 1 9 2 9"},
        {"a fresh literal dictionary begun each turn",
         "/p {x} def /x 9 def 0 1 2 { << /x 3 -1 roll >> begin p end p } for", "0 9 1 9 2 9"},
        {"a name unknown until a begun dictionary gains it",
         "/p {y} def /d 1 dict def d begin p end d /y 5 put d begin p end p", "5",
         "PSEngine WARNING: unknown PS operator 'y'"},
    };
    for (const Case &c : cases) {
        int exitCode = -1;
        QString expected = QStringLiteral("stack\n");
        // Splitting at blanks turns "1 2 1" into three output lines, so a value that itself
        // contains a blank cannot be used in these rows.
        for (const QString &value : QString::fromLatin1(c.values).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            expected += value + QLatin1Char('\n');
        // Set in front because the probe prints its log before the stack; rows with an empty log
        // must not gain an empty first line.
        if (*c.log)
            expected.prepend(QString::fromLatin1(c.log) + QLatin1Char('\n'));
        EXPECT_EQ(runProbe(c.program, &exitCode).toStdString(), expected.toStdString()) << c.what;
        EXPECT_EQ(exitCode, 0) << c.what;
    }
}

} // namespace
