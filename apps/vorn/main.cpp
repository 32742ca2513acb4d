#include <cstdio>
#include <exception>
#include <new>

#include "common/console.h"
#include "vorn/cli.h"

// What escapes the run (run_file catches the faults of a run itself) ends the program with one
// line on standard error and exit status 1.
int main(int argc, char** argv) {
    try {
        return vorn::run_main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("vorn: out of memory\n", stderr);
    } catch (const std::exception& e) {
        vorn::report_printf("vorn: %s\n", e.what());
    } catch (...) {
        std::fputs("vorn: unknown fault\n", stderr);
    }
    return 1;
}
