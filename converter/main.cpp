/*
 * Program entry that returns RunContentConverter's result as the exit status.
 */
#include "converter/qzconverter_main.h"

int main(int argc, char** argv)
{
    return RunContentConverter(argc, argv);
}
