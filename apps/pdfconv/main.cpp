/*
 * Passes the command line to pdfConvMain and returns its result as exit code.
 */
#include "apps/pdfconv/program_entry.h"

int main(int argc, char **argv)
{
    return teskpdf::pdfConvMain(argc, argv);
}
