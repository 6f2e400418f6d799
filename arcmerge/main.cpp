#include "command_line.h"
#include "builder.h"

int main(int argc, char* argv[]) { return runCommand(argc, argv, arcmergeMain); }
