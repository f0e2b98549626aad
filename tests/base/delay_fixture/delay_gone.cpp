/*
 * Returns a constant that the missing-library test expects never to receive.
 */
#include "delay_fixture.h"

int delayNumberOfGone()
{
    return 7;
}
