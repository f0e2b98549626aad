// User paths: self-contained path descriptions, ordinary (a procedure of numbers and path
// operators) or encoded (operands as an array or a binary number string, and a string of
// operator codes), and the operators that paint, stroke, append, test and make them. The user
// path cache is not kept: ucache is accepted and does nothing.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include <QPainterPathStroker>
#include <QTransform>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace teskpdf {

namespace {

// The operators a user path may hold, by their codes in an encoded user path, with the numbers
// each takes.
struct UserPathOperator {
    const char *name;
    int operands;
};
constexpr std::array<UserPathOperator, 12> kUserPathOperators = {{{"setbbox", 4},
                                                                  {"moveto", 2},
                                                                  {"rmoveto", 2},
                                                                  {"lineto", 2},
                                                                  {"rlineto", 2},
                                                                  {"curveto", 6},
                                                                  {"rcurveto", 6},
                                                                  {"arc", 5},
                                                                  {"arcn", 5},
                                                                  {"arct", 5},
                                                                  {"closepath", 0},
                                                                  {"ucache", 0}}};

// The built-in of each code (setbbox and ucache do nothing to the path: they only take their
// operands).
const OperatorEntry *userPathEntry(int code)
{
    static const std::array<const OperatorEntry *, kUserPathOperators.size()> entries = [] {
        std::array<const OperatorEntry *, kUserPathOperators.size()> table{};
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = findOperator(QByteArray(kUserPathOperators[i].name));
        return table;
    }();
    return entries[size_t(code)];
}

int userPathCode(const QByteArray &name)
{
    for (size_t i = 0; i < kUserPathOperators.size(); ++i)
        if (name == kUserPathOperators[i].name)
            return int(i);
    return -1;
}

// The numbers of an encoded number string (a homogeneous number array as a binary token: 149,
// the representation, a count of two bytes and the numbers); none when it is not one.
std::optional<std::vector<double>> decodeNumberString(const QByteArray &bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 4 || b[0] != 149)
        return std::nullopt;
    const int representation = b[1];
    const bool lowFirst = representation >= 128;
    const int r = representation & 127;
    if (r > 49)
        return std::nullopt;
    const auto unsigned16 = [&](qsizetype at) {
        return lowFirst ? std::uint32_t(b[at] | (b[at + 1] << 8)) : std::uint32_t((b[at] << 8) | b[at + 1]);
    };
    const auto unsigned32 = [&](qsizetype at) {
        return lowFirst ? std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16
                              | std::uint32_t(b[at + 3]) << 24
                        : std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8
                              | std::uint32_t(b[at + 3]);
    };
    const qsizetype count = unsigned16(2);
    const qsizetype width = r >= 32 && r <= 47 ? 2 : 4;
    if (size < 4 + count * width)
        return std::nullopt;
    std::vector<double> numbers;
    numbers.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype at = 4 + i * width;
        if (r < 32) {
            numbers.push_back(std::ldexp(double(std::int32_t(unsigned32(at))), -r));
        } else if (r < 48) {
            numbers.push_back(std::ldexp(double(std::int16_t(unsigned16(at))), -(r - 32)));
        } else {
            // 48 is high byte first, 49 the machine's own order (low byte first here).
            const std::uint32_t word = r == 49 && !lowFirst
                                           ? std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8
                                                 | std::uint32_t(b[at + 2]) << 16 | std::uint32_t(b[at + 3]) << 24
                                           : unsigned32(at);
            numbers.push_back(double(std::bit_cast<float>(word)));
        }
    }
    return numbers;
}

// Runs one path operator of a user path with its numbers; false when the numbers do not fit.
bool runUserPathOperator(Interp &in, int code, const double *numbers, qsizetype available)
{
    const int operands = kUserPathOperators[size_t(code)].operands;
    if (available < operands)
        return false;
    for (int i = 0; i < operands; ++i)
        in.pushNumber(numbers[i]);
    if (code == 0 || code == 11) {
        for (int i = 0; i < operands; ++i)
            in.pop();
        return true;
    }
    if (const OperatorEntry *entry = userPathEntry(code))
        entry->run(in);
    return true;
}

bool isEncodedUserPath(const PsObject &path)
{
    return path.isArrayLike() && path.elementCount() == 2 && path.elements->at(1).isString()
           && (path.elements->at(0).isString() || path.elements->at(0).isArrayLike());
}

bool isUserPath(const PsObject &value)
{
    return value.isArrayLike() && value.elements;
}

// Appends the user path to the current path; false (the path as far as it went) when it is
// malformed.
bool appendUserPath(Interp &in, const PsObject &path)
{
    if (!isUserPath(path))
        return false;
    if (isEncodedUserPath(path)) {
        const PsObject &data = path.elements->at(0);
        std::vector<double> numbers;
        if (data.isString()) {
            std::optional<std::vector<double>> decoded = decodeNumberString(data.stringBytes());
            if (!decoded)
                return false;
            numbers = std::move(*decoded);
        } else {
            for (const PsObject &element : *data.elements) {
                if (!element.isNumber())
                    return false;
                numbers.push_back(element.number);
            }
        }
        const QByteArray codes = path.elements->at(1).stringBytes();
        qsizetype next = 0;
        for (qsizetype i = 0; i < codes.size(); ++i) {
            int repeat = 1;
            auto code = static_cast<unsigned char>(codes[i]);
            if (code >= 32) {
                repeat = code - 32;
                if (++i >= codes.size())
                    return false;
                code = static_cast<unsigned char>(codes[i]);
            }
            if (code >= kUserPathOperators.size())
                return false;
            for (int n = 0; n < repeat; ++n) {
                const qsizetype available = qsizetype(numbers.size()) - next;
                if (!runUserPathOperator(in, code, numbers.data() + next, available))
                    return false;
                next += kUserPathOperators[code].operands;
            }
        }
        return true;
    }
    std::vector<double> numbers;
    for (const PsObject &element : *path.elements) {
        if (element.isNumber()) {
            numbers.push_back(element.number);
            continue;
        }
        const bool name = element.type == PsObjectType::ExecutableName || element.type == PsObjectType::LiteralName
                          || element.type == PsObjectType::Operator;
        const int code = name ? userPathCode(element.text) : -1;
        if (code < 0 || qsizetype(numbers.size()) != kUserPathOperators[size_t(code)].operands)
            return false;
        runUserPathOperator(in, code, numbers.data(), qsizetype(numbers.size()));
        numbers.clear();
    }
    return numbers.empty();
}

// The current path and current point, put back when the scope ends.
struct KeptPath {
    explicit KeptPath(Interp &interp)
        : in(interp), path(interp.currentPath), point(interp.currentPoint), hasPoint(interp.hasCurrentPoint)
    {
    }
    ~KeptPath()
    {
        in.currentPath = path;
        in.currentPoint = point;
        in.hasCurrentPoint = hasPoint;
    }
    Interp &in;
    QPainterPath path;
    QPointF point;
    bool hasPoint;
};

void startEmptyPath(Interp &in)
{
    in.currentPath = QPainterPath();
    in.hasCurrentPoint = false;
}

// The user path as a path of its own in path space, under the current CTM; none (with the
// typecheck raised in the operator) when it is malformed.
std::optional<QPainterPath> userPathAlone(Interp &in, const PsObject &path, const char *op)
{
    KeptPath kept(in);
    startEmptyPath(in);
    if (!appendUserPath(in, path)) {
        in.raiseError("typecheck", op);
        return std::nullopt;
    }
    return in.currentPath;
}

bool isMatrixOperand(const PsObject &value)
{
    if (!value.isArrayLike() || value.elementCount() != 6)
        return false;
    for (const PsObject &element : *value.elements)
        if (!element.isNumber())
            return false;
    return true;
}

PdfMatrix matrixOf(const PsObject &value)
{
    const PsElementList &e = *value.elements;
    return PdfMatrix{e[0].number, e[1].number, e[2].number, e[3].number, e[4].number, e[5].number};
}

// Pops the operands of ustroke and its kin: a user path and, on top of it, an optional matrix.
std::pair<PsObject, std::optional<PdfMatrix>> popStrokeOperands(Interp &in)
{
    const PsObject top = in.pop();
    if (isMatrixOperand(top) && !in.operandStack.empty() && isUserPath(in.operandStack.back()))
        return {in.pop(), matrixOf(top)};
    return {top, std::nullopt};
}

template <bool EvenOdd>
void opUFill(Interp &in)
{
    const PsObject path = in.pop();
    const std::optional<QPainterPath> built = userPathAlone(in, path, EvenOdd ? "ueofill" : "ufill");
    if (!built)
        return;
    KeptPath kept(in);
    in.currentPath = *built;
    in.fillCurrentPath(EvenOdd);
}

// The stroke of a user path: the path is built under the CTM, the stroke made under the CTM
// with the matrix concatenated (line width, dash and caps in that space).
template <bool Outline>
void opUStroke(Interp &in)
{
    const auto [path, matrix] = popStrokeOperands(in);
    const std::optional<QPainterPath> built = userPathAlone(in, path, Outline ? "ustrokepath" : "ustroke");
    if (!built)
        return;
    const PdfMatrix ctm = in.gstate.ctm;
    if (matrix)
        in.gstate.ctm = in.gstate.ctm.concat(*matrix);
    if (Outline) {
        in.currentPath = *built;
        in.hasCurrentPoint = false;
        if (const OperatorEntry *strokePath = findOperator(QByteArrayLiteral("strokepath")))
            strokePath->run(in);
        in.hasCurrentPoint = !in.currentPath.isEmpty();
        if (in.hasCurrentPoint) {
            const QPainterPath::Element last = in.currentPath.elementAt(in.currentPath.elementCount() - 1);
            in.currentPoint = QPointF(last.x, last.y);
        }
    } else {
        KeptPath kept(in);
        in.currentPath = *built;
        in.strokeCurrentPath();
    }
    in.gstate.ctm = ctm;
}

void opUAppend(Interp &in)
{
    const PsObject path = in.pop();
    if (!appendUserPath(in, path))
        in.raiseError("typecheck", "uappend");
}

// The stroke outline of a path under the current graphics state, with the matrix concatenated.
QPainterPath strokeOutline(Interp &in, const QPainterPath &path, const std::optional<PdfMatrix> &matrix)
{
    KeptPath kept(in);
    const PdfMatrix ctm = in.gstate.ctm;
    if (matrix)
        in.gstate.ctm = in.gstate.ctm.concat(*matrix);
    in.currentPath = path;
    if (const OperatorEntry *strokePath = findOperator(QByteArrayLiteral("strokepath")))
        strokePath->run(in);
    QPainterPath outline = in.currentPath;
    in.gstate.ctm = ctm;
    return outline;
}

// inufill, inueofill, inustroke: x y userpath, or an aperture userpath over userpath; true when
// the point, or any part of the aperture, is inside what the operator would paint.
template <int Mode>
void opInUserPath(Interp &in)
{
    constexpr const char *names[] = {"inufill", "inueofill", "inustroke"};
    std::optional<PdfMatrix> matrix;
    PsObject path;
    if (Mode == 2) {
        auto operands = popStrokeOperands(in);
        path = operands.first;
        matrix = operands.second;
    } else {
        path = in.pop();
    }
    const std::optional<QPainterPath> built = userPathAlone(in, path, names[Mode]);
    if (!built)
        return;
    QPainterPath area = Mode == 2 ? strokeOutline(in, *built, matrix) : *built;
    area.setFillRule(Mode == 1 ? Qt::OddEvenFill : Qt::WindingFill);
    if (!in.operandStack.empty() && isUserPath(in.operandStack.back())) {
        const PsObject aperturePath = in.pop();
        const std::optional<QPainterPath> aperture = userPathAlone(in, aperturePath, names[Mode]);
        if (!aperture)
            return;
        in.pushBool(area.intersects(*aperture));
        return;
    }
    const double y = in.popNumber();
    const double x = in.popNumber();
    in.pushBool(area.contains(in.mapToPath(x, y)));
}

// upath: the current path as an ordinary user path in user space, its bounding box first (and
// ucache first of all when asked for).
void opUPath(Interp &in)
{
    const bool withCache = in.pop().isTrue();
    PsElementList out;
    const auto name = [](const char *text) { return PsObject::makeExecutableName(QByteArray(text)); };
    if (withCache)
        out.append(name("ucache"));
    const std::optional<QTransform> inverse = in.pathInverse();
    const QTransform toUser = inverse.value_or(QTransform());
    const QPainterPath &path = in.currentPath;
    const QRectF box = path.elementCount() > 0 ? toUser.map(path).boundingRect() : QRectF();
    for (const double v : {box.left(), box.top(), box.right(), box.bottom()})
        out.append(PsObject::makeNumber(v));
    out.append(name("setbbox"));
    const auto point = [&](const QPainterPath::Element &e) {
        const QPointF p = toUser.map(QPointF(e.x, e.y));
        out.append(PsObject::makeNumber(p.x()));
        out.append(PsObject::makeNumber(p.y()));
    };
    const int count = path.elementCount();
    QPointF start;
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            start = QPointF(e.x, e.y);
            point(e);
            out.append(name("moveto"));
        } else if (e.isLineTo()) {
            // A subpath that ends on its start with the next subpath or the end of the path
            // after it was closed.
            const bool last = i + 1 >= count || path.elementAt(i + 1).isMoveTo();
            if (last && QPointF(e.x, e.y) == start && i > 0 && !path.elementAt(i - 1).isMoveTo()) {
                out.append(name("closepath"));
            } else {
                point(e);
                out.append(name("lineto"));
            }
        } else if (e.isCurveTo() && i + 2 < count) {
            point(e);
            point(path.elementAt(i + 1));
            point(path.elementAt(i + 2));
            out.append(name("curveto"));
            i += 2;
        }
    }
    in.push(PsObject::makeArray(std::move(out), true));
}

void opSetBBox(Interp &in)
{
    for (int i = 0; i < 4; ++i)
        in.popNumber();
}

void opUCache(Interp &) {}

// No user path cache: its status is all zeros.
void opUCacheStatus(Interp &in)
{
    in.push(PsObject::makeMark());
    for (int i = 0; i < 5; ++i)
        in.pushNumber(0);
}

} // namespace

void registerUserPathOperators(OperatorSink &sink)
{
    sink.add({"ufill", opUFill<false>});
    sink.add({"ueofill", opUFill<true>});
    sink.add({"ustroke", opUStroke<false>});
    sink.add({"ustrokepath", opUStroke<true>});
    sink.add({"uappend", opUAppend});
    sink.add({"upath", opUPath});
    sink.add({"inufill", opInUserPath<0>});
    sink.add({"inueofill", opInUserPath<1>});
    sink.add({"inustroke", opInUserPath<2>});
    sink.add({"setbbox", opSetBBox});
    sink.add({"ucache", opUCache});
    sink.add({"ucachestatus", opUCacheStatus});
}

} // namespace teskpdf
