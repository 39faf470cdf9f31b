#include "PelloraMac/AppVersion.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", qPrintable(pellora::appVersionLine()));
    return 0;
}
