#include <cstdio>

int main(int, char **)
{
    std::fprintf(stderr, "stand-in tahoe: not built yet\n");
    return 1;
}
