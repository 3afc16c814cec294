// Time per synthesizer frame: the radio's tune into the virtual radio, which decodes every byte through
// the LM7001 model (its report goes to a discarded stream).
#include <benchmark/benchmark.h>

#include <sstream>

#include "Transceiver.h"
#include "Lm7001.h"

namespace {

void BM_TuneSynthVirtualRadio(benchmark::State& state) {
    std::ostringstream sink;
    VirtualRadio chip(sink);
    KorvenUnit::Transceiver radio;
    radio.setPort(openPort("sim", [&chip](std::uint8_t b) { chip.write(b); }));
    radio.state().displayText = "145000";
    std::int32_t freq = 144000;
    for (auto _ : state) {
        radio.tuneSynth(freq);
        freq = freq >= 146000 ? 144000 : freq + 25;
        sink.str({});
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes/frame"] = 130;
}
BENCHMARK(BM_TuneSynthVirtualRadio);

void BM_TuneSynthDisconnected(benchmark::State& state) {
    KorvenUnit::Transceiver radio;
    for (auto _ : state) radio.tuneSynth(145000);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TuneSynthDisconnected);

}  // namespace

BENCHMARK_MAIN();
