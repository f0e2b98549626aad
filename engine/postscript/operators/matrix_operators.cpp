// The CTM, path space and the matrix operators.
#include "engine/postscript/interp.h"
#include "engine/postscript/operators/operator_table.h"

#include <QTransform>

#include <cmath>

namespace teskpdf {

namespace {

bool isMatrix(const PsObject &value)
{
    return value.elements && value.elements->size() >= 6;
}

PdfMatrix readMatrix(const PsObject &value)
{
    const PsElementList &e = *value.elements;
    auto n = [&](int i) { return e[i].isNumber() ? e[i].number : 0.0; };
    return PdfMatrix{n(0), n(1), n(2), n(3), n(4), n(5)};
}

// Replaces the first six elements of the matrix operand in place.
void writeMatrix(Interp &in, const PsObject &target, const PdfMatrix &m)
{
    // Only the array value itself changes: an interval does not pass the change on.
    in.rememberForRestore(target);
    PsElementList &e = *target.elements;
    const double values[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
    for (int i = 0; i < 6; ++i)
        e[i] = PsObject::makeNumber(values[i]);
}

// Pops a matrix operand, fills it and pushes it; a value that is no matrix goes back unchanged.
void fillMatrixOperand(Interp &in, const PdfMatrix &m)
{
    const PsObject target = in.pop();
    if (isMatrix(target))
        writeMatrix(in, target, m);
    in.push(target);
}

// The page device's resolution: 720 dots per inch, ten device units to the point. The CTM that
// programs see and set maps user space to that device space; the graphics state keeps the CTM
// to page space (points), which everything drawn goes through. So pixel snapping a program does
// (dtransform round idtransform) keeps widths and positions of a tenth of a point.
constexpr double kDeviceUnitsPerPoint = 10;

// The CTM as programs see it: the kept CTM followed by the device's scale.
PdfMatrix visibleCtm(const Interp &in)
{
    return PdfMatrix{kDeviceUnitsPerPoint, 0, 0, kDeviceUnitsPerPoint, 0, 0}.concat(in.gstate.ctm);
}

// The kept CTM of a matrix that a program sets.
PdfMatrix keptCtm(const PdfMatrix &visible)
{
    constexpr double s = 1 / kDeviceUnitsPerPoint;
    return PdfMatrix{s, 0, 0, s, 0, 0}.concat(visible);
}

void opDefaultMatrix(Interp &in)
{
    fillMatrixOperand(in, PdfMatrix{kDeviceUnitsPerPoint, 0, 0, kDeviceUnitsPerPoint, 0, 0});
}

void opMatrix(Interp &in)
{
    in.push(PsObject::makeArray(makeMatrixArray(), false));
}
void opIdentMatrix(Interp &in)
{
    fillMatrixOperand(in, PdfMatrix());
}
void opCurrentMatrix(Interp &in)
{
    fillMatrixOperand(in, visibleCtm(in));
}
void opInitMatrix(Interp &in)
{
    in.gstate.ctm = PdfMatrix();
}

void opSetMatrix(Interp &in)
{
    const PsObject m = in.pop();
    if (isMatrix(m))
        in.gstate.ctm = keptCtm(readMatrix(m));
}

void opConcat(Interp &in)
{
    const PsObject m = in.pop();
    if (isMatrix(m))
        in.gstate.ctm = in.gstate.ctm.concat(readMatrix(m));
}

bool topIsNumber(const Interp &in)
{
    return !in.operandStack.empty() && in.operandStack.back().isNumber();
}

// translate, scale and rotate: the CTM form or the matrix-operand form.
void transformOperator(Interp &in, bool matrixForm, int count, PdfMatrix (*make)(const double *))
{
    PsObject target;
    if (matrixForm)
        target = in.pop();
    double v[2] = {0, 0};
    for (int i = count - 1; i >= 0; --i)
        v[i] = in.popNumber();
    const PdfMatrix m = make(v);
    if (!matrixForm) {
        in.gstate.ctm = in.gstate.ctm.concat(m);
        return;
    }
    if (isMatrix(target))
        writeMatrix(in, target, m);
    in.push(target);
}

PdfMatrix makeTranslation(const double *v)
{
    return PdfMatrix{1, 0, 0, 1, v[0], v[1]};
}
PdfMatrix makeScale(const double *v)
{
    return PdfMatrix{v[0], 0, 0, v[1], 0, 0};
}
PdfMatrix makeRotation(const double *v)
{
    return PdfMatrix::rotation(v[0]);
}

void opTranslate(Interp &in)
{
    transformOperator(in, in.operandStack.size() >= 3 && !topIsNumber(in), 2, makeTranslation);
}
void opScale(Interp &in)
{
    transformOperator(in, !in.operandStack.empty() && !topIsNumber(in), 2, makeScale);
}
void opRotate(Interp &in)
{
    transformOperator(in, !in.operandStack.empty() && !topIsNumber(in), 1, makeRotation);
}

void opConcatMatrix(Interp &in)
{
    const PsObject m3 = in.pop();
    const PsObject m2 = in.pop();
    const PsObject m1 = in.pop();
    if (isMatrix(m1) && isMatrix(m2) && isMatrix(m3))
        writeMatrix(in, m3, matrixProduct(readMatrix(m1), readMatrix(m2)));
    in.push(m3);
}

void opInvertMatrix(Interp &in)
{
    const PsObject m2 = in.pop();
    const PsObject m1 = in.pop();
    if (isMatrix(m1) && isMatrix(m2)) {
        const PdfMatrix m = readMatrix(m1);
        const double det = m.d * m.a - m.c * m.b;
        if (std::fabs(det) > 1e-12 && std::isfinite(det))
            writeMatrix(in, m2,
                        PdfMatrix{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.f * m.c - m.e * m.d) / det,
                                  (m.e * m.b - m.f * m.a) / det});
    }
    in.push(m2);
}

// transform, dtransform, itransform, idtransform.
template <bool Inverse, bool Distance>
void opTransformFamily(Interp &in)
{
    PdfMatrix m = visibleCtm(in);
    if (!in.operandStack.empty() && !in.operandStack.back().isNumber()) {
        const PsObject operand = in.pop();
        if (isMatrix(operand))
            m = readMatrix(operand);
    }
    const double y = in.popNumber();
    const double x = in.popNumber();
    QTransform t = toTransform(m);
    if (Inverse) {
        bool invertible = false;
        t = t.inverted(&invertible);
        if (!invertible)
            t = QTransform();
    }
    const QPointF p = Distance ? QPointF(t.m11() * x + t.m21() * y, t.m12() * x + t.m22() * y) : t.map(QPointF(x, y));
    in.pushNumber(p.x());
    in.pushNumber(p.y());
}

} // namespace

PdfMatrix matrixProduct(const PdfMatrix &first, const PdfMatrix &second)
{
    return second.concat(first);
}

PdfMatrix Interp::pathMatrix() const
{
    return PdfMatrix{1, 0, 0, 1, originOffset[0], originOffset[1]}.concat(gstate.ctm);
}

QPointF Interp::mapToPath(double x, double y) const
{
    return pathMatrix().map(x, y);
}

QPointF Interp::mapDistance(double dx, double dy) const
{
    const PdfMatrix &m = gstate.ctm;
    return QPointF(m.a * dx + m.c * dy, m.b * dx + m.d * dy);
}

std::optional<QTransform> Interp::pathInverse() const
{
    bool invertible = false;
    const QTransform inverse = toTransform(pathMatrix()).inverted(&invertible);
    if (!invertible)
        return std::nullopt;
    return inverse;
}

QPointF Interp::currentPointInUserSpace() const
{
    const std::optional<QTransform> inverse = pathInverse();
    return inverse ? inverse->map(currentPoint) : QPointF(0, 0);
}

PdfMatrix Interp::imageToDeviceMatrix(const PdfMatrix &imageMatrix, int width, int height) const
{
    bool invertible = false;
    QTransform inverse = toTransform(imageMatrix).inverted(&invertible);
    if (!invertible)
        inverse = QTransform::fromScale(1.0 / std::max(width, 1), 1.0 / std::max(height, 1));
    const QTransform unit = QTransform(1, 0, 0, -1, 0, 1) * QTransform::fromScale(width, height);
    return fromTransform(unit * inverse * toTransform(pathMatrix()));
}

void registerMatrixOperators(OperatorSink &sink)
{
    sink.add({"matrix", opMatrix});
    sink.add({"identmatrix", opIdentMatrix});
    sink.add({"defaultmatrix", opDefaultMatrix});
    sink.add({"currentmatrix", opCurrentMatrix});
    sink.add({"initmatrix", opInitMatrix});
    sink.add({"setmatrix", opSetMatrix});
    sink.add({"translate", opTranslate});
    sink.add({"scale", opScale});
    sink.add({"rotate", opRotate});
    sink.add({"concat", opConcat});
    sink.add({"concatmatrix", opConcatMatrix});
    sink.add({"invertmatrix", opInvertMatrix});
    sink.add({"transform", opTransformFamily<false, false>});
    sink.add({"dtransform", opTransformFamily<false, true>});
    sink.add({"itransform", opTransformFamily<true, false>});
    sink.add({"idtransform", opTransformFamily<true, true>});
}

} // namespace teskpdf
