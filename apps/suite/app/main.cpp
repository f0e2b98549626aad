/*
 * Passes the command line on and exits with suiteMain's result.
 */
#include "apps/suite/app/suite_main.h"

int main(int argc, char **argv)
{
    return suiteMain(argc, argv);
}
