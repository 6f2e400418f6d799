#include "command_line.h"
#include "lister.h"

int main(int argc, char* argv[]) { return runCommand(argc, argv, arclistMain); }
