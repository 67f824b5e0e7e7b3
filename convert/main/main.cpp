// Placeholder until the start-up lands.
#include "convert.h"
#include "platform.h"

int main(int argc, char** argv)
{
    platuse(hostplat());
    return driver(argc, argv);
}
