#include <cstdio>

// The converter's roads are not connected yet: say so instead of pretending
// to convert anything.
int main(int argc, char** argv)
{
    const char* config = argc > 1 ? argv[1] : "content_converter_config.qzc";
    std::printf("content_converter: cannot convert yet (configuration '%s' not read)\n", config);
    return 0;
}
