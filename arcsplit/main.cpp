#include <iostream>

#include "extractor.h"

int main(int argc, char* argv[]) {
    std::ios::sync_with_stdio(false);
    const int status = arcsplitMain(argc, argv);
    std::cout.flush();
    return status;
}
