#include <iostream>

#include "builder.h"

int main(int argc, char* argv[]) {
    std::ios::sync_with_stdio(false);
    const int status = arcmergeMain(argc, argv);
    std::cout.flush();
    return status;
}
