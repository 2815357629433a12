// The main of every benchmark: they use the simulated board, which serves
// its nodes only inside the sandbox.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (std::getenv("VARDA_SANDBOX") == nullptr) {
        std::fprintf(stderr, "%s: runs only inside the sandbox: outside/sandbox/varda-sandbox %s\n", argv[0], argv[0]);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
