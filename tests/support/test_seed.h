#pragma once
// The seed of a test's random moments or data: TESK_TEST_SEED when set (to replay a failure),
// else a fresh one. Either way it is printed, so a failing run can be replayed.
#include <QRandomGenerator>
#include <QtGlobal>

#include <cstdio>

namespace testsupport {

inline quint32 testSeed(const char *what)
{
    bool ok = false;
    quint32 seed = qEnvironmentVariable("TESK_TEST_SEED").toUInt(&ok);
    if (!ok)
        seed = QRandomGenerator::system()->generate();
    std::printf("%s: seed %u (TESK_TEST_SEED=%u replays it)\n", what, seed, seed);
    std::fflush(stdout);
    return seed;
}

} // namespace testsupport
