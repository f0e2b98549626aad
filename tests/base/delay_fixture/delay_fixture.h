// A small shared library that the delay-load test opens through stubs: functions whose
// arguments fill every argument register and spill onto the stack, a variadic function, one
// that throws, and a class whose inline constructor makes the caller refer to its vtable.
#pragma once

extern "C" {
double delayMixed(int a, double b, long c, double d, int e, double f, long g, double h, int i, double j, long k,
                  double l, double m, double n, double o, int p, double q);
double delaySum(int count, ...); // count doubles
int delayThrowIf(int value);     // throws std::runtime_error("negative") below zero
int delayTwice(int value);
int delayThrice(int value);
int delayNumberOfGone(); // in the library that is not there at run time
}

class DelayShape {
public:
    explicit DelayShape(int sides) : sides(sides) {}
    virtual ~DelayShape();
    virtual int corners() const;
    int sides;
};

// Set by ~DelayShape in the library.
extern "C" int delayShapesDestroyed();
