// placeholder until written
#include <benchmark/benchmark.h>
