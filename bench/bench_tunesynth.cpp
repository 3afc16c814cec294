// Time per synthesizer frame: TuneSynth into the virtual radio, which decodes every byte through
// the LM7001 model (its report goes to a discarded stream).
#include <benchmark/benchmark.h>

#include <sstream>

#include "KorvenUnit.h"
#include "Lm7001.h"

namespace {

void BM_TuneSynthVirtualRadio(benchmark::State& state) {
    std::ostringstream sink;
    VirtualRadio radio(sink);
    KorvenUnit::setPort(openPort("sim", [&radio](std::uint8_t b) { radio.write(b); }));
    KorvenUnit::station.displayText = "145000";
    std::int32_t freq = 144000;
    for (auto _ : state) {
        KorvenUnit::TuneSynth(freq);
        freq = freq >= 146000 ? 144000 : freq + 25;
        sink.str({});
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes/frame"] = 130;
    KorvenUnit::setPort(nullptr);
}
BENCHMARK(BM_TuneSynthVirtualRadio);

void BM_TuneSynthDisconnected(benchmark::State& state) {
    KorvenUnit::setPort(nullptr);
    for (auto _ : state) KorvenUnit::TuneSynth(145000);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TuneSynthDisconnected);

}  // namespace

BENCHMARK_MAIN();
