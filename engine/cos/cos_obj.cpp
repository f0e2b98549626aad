#include "engine/cos/cos_obj.h"

#include <cmath>
#include <limits>

namespace teskpdf {

CosObj CosObj::fromHexString(const QByteArray &bytes)
{
    CosObj obj;
    obj.kind = HexString;
    obj.byteValue = bytes;
    return obj;
}

CosObj CosObj::fromName(const QByteArray &bytes)
{
    CosObj obj;
    obj.kind = Name;
    obj.byteValue = bytes;
    return obj;
}

CosObj CosObj::makeRef(int objNum)
{
    CosObj obj;
    obj.kind = Reference;
    obj.intValue = objNum;
    return obj;
}

qint64 CosObj::toInteger() const
{
    if (kind != Real)
        return intValue;
    // Converting a double outside the target range is undefined behaviour, and damaged or
    // hostile files carry such numbers (/Length 1e300), so clamp before truncating.
    constexpr double two63 = 9223372036854775808.0; // 2^63, exactly representable
    if (std::isnan(realValue))
        return 0;
    if (realValue >= two63)
        return std::numeric_limits<qint64>::max();
    if (realValue < -two63)
        return std::numeric_limits<qint64>::min();
    return qint64(realValue);
}

double CosObj::toDouble() const
{
    return kind == Real ? realValue : double(intValue);
}

CosObj CosObj::dictValue(const QByteArray &key) const
{
    if (kind != Dictionary || !dictData)
        return CosObj();
    const auto it = dictData->constFind(key);
    return it == dictData->constEnd() ? CosObj() : it.value();
}

} // namespace teskpdf
