/*
 * Hands the command line to run_main and returns its status.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return vorn::run_main(argc, argv); }
