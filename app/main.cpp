#include <cstdio>

int main()
{
    std::printf("Veilport %s\n", ORV_VERSION);
    return 0;
}
