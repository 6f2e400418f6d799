#include "command_line.h"
#include "extractor.h"

int main(int argc, char* argv[]) { return runCommand(argc, argv, arcsplitMain); }
