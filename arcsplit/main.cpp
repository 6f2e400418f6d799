/*
 * Makes arcsplitMain the program's entry point through ARCTOOLS_MAIN.
 */
#include "command_line.h"
#include "extractor.h"

ARCTOOLS_MAIN(arcsplitMain)
