/*
 * Makes arclistMain, which lister.cpp defines, the entry point of the program.
 */
#include "command_line.h"
#include "lister.h"

ARCTOOLS_MAIN(arclistMain)
