/*
 * Starts the program in arcmergeMain, through a macro that command_line.h supplies.
 */
#include "command_line.h"
#include "builder.h"

ARCTOOLS_MAIN(arcmergeMain)
