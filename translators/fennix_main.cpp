/*
 * Hands the command line and fennixLayout to translateLog, whose result becomes the exit status.
 */
#include "layouts.h"

int main(int argc, char** argv) {
    return translateLog(argc, argv, &fennixLayout);
}
