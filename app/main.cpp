// The program's entry: everything happens in run.

#include "zemvari/core/startup.h"

int main(int argc, char** argv) {
    zemvari::core::StartOptions options;
    options.args.assign(argv, argv + argc);
    return zemvari::core::run(options);
}
