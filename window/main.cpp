#include <cstdio>

int main()
{
    std::puts("Corvella: the window is not built yet.");
    return 0;
}
