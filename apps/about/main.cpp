/*
 * Passes the process arguments on to aboutMain and returns its result as the exit code.
 */
#include "apps/about/about_main.h"

int main(int argc, char **argv)
{
    return aboutMain(argc, argv);
}
