#include "engine/pdf/marking_operators.h"

#include <gtest/gtest.h>

using namespace teskpdf;

TEST(ContentOperators, MarkingLines)
{
    struct Row {
        const char *line;
        bool marking;
    } rows[] = {
        {"q", false},
        {"1 0 0 1 5 5 cm", false},
        {"Q", false},
        {"/Im0 Do", true},
        {"(f) Tj", true},    // Tj draws; the string's letter does not count
        {"/f 12 Tf", false}, // a name, a number and Tf
        {"% S", false},      // comment
        {"% S\nf", true},    // comment ends at the line feed
        {"BT /F0 12 Tf 10 10 Td (x) Tj ET", true},
        {"BT ET", false},
        {"[1 2] 0 d", false},
        {"<< /MCID 0 >> BDC", false},
        {"/P << /MCID 0 >> BDC", false},
        {"<48656c6c6f> Tj", true},
        {"(a\\)b(c)) Tj", true}, // escaped and nested parentheses
        {"(unterminated Tj", false},
        {"/NameToEnd", false},
        {"-1.5 +2 .5 re f", true},
        {"0 0 m 10 10 l S", true},
        {"0.5 g 1 0 0 RG 0 0 1 0 k", false},
        {"sh", true},
        {"true false null", false},
        {") f", true}, // a lone delimiter is skipped as one byte
        {"", false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(containsMarkingOperator(QByteArray(row.line)), row.marking) << row.line;
}
