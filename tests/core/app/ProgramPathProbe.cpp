// Prints GetProgramPath() once a line arrives on standard input, so that a
// test can replace the executable's file in between.
#include "app/ProgramPaths.h"

#include <cstdio>

int main()
{
    std::getchar();
    std::printf("%s\n", GetProgramPath().c_str());
    return 0;
}
