/*
 * Simple arithmetic whose results show whether arguments, exceptions and virtual calls arrive
 * intact. The DelayShape destructor raises a counter shared by the whole library, which
 * delayShapesDestroyed reads back.
 */
#include "delay_fixture.h"

#include <cstdarg>
#include <stdexcept>

namespace {
int destroyed = 0;
}

double delayMixed(int a, double b, long c, double d, int e, double f, long g, double h, int i, double j, long k,
                  double l, double m, double n, double o, int p, double q)
{
    // Each argument weighted by its place, so a value in the wrong register shows.
    return a * 1 + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + g * 7 + h * 8 + i * 9 + j * 10 + k * 11 + l * 12 + m * 13
           + n * 14 + o * 15 + p * 16 + q * 17;
}

double delaySum(int count, ...)
{
    va_list args;
    va_start(args, count);
    double sum = 0;
    // Weighting by place exposes swapped arguments: 1.0 to 10.0 give 1 + 4 + 9 and so on up to
    // 100, 385 in total.
    for (int i = 0; i < count; ++i)
        sum += va_arg(args, double) * (i + 1);
    va_end(args);
    return sum;
}

int delayThrowIf(int value)
{
    if (value < 0)
        throw std::runtime_error("negative");
    return value;
}

int delayTwice(int value)
{
    return value * 2;
}

int delayThrice(int value)
{
    return value * 3;
}

DelayShape::~DelayShape()
{
    ++destroyed;
}

int DelayShape::corners() const
{
    return sides;
}

int delayShapesDestroyed()
{
    return destroyed;
}
