/*
 * Passes the command line to markletMain and returns its result as the exit status.
 */
#include "marklet.h"

int main(int argc, char** argv) {
    return markletMain(argc, argv);
}
