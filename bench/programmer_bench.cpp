// Host cost of the programmer path. On the adapter a tick takes about 10 µs; the simulated adapter
// models that time (1 µs per port access, the echo 10 µs after the strobe: ten status reads per
// tick) without waiting for it, so these figures are the host's cost per access and per tick (the
// budget: under 1% of the 10 µs tick, 100 ns), and "hw_seconds" is what the same run would take on
// the hardware (ticks × 10 µs).
#include "core/recording_view.h"
#include "icsp/device_ops.h"
#include "icsp/icsp.h"
#include "icsp/lines.h"
#include "image/image_loading.h"
#include "image/memory_image.h"
#include "port/direct_port.h"
#include "port/port_factory.h"
#include "session/session.h"
#include "sim/sim_module.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <memory>

namespace telvir {
namespace {

constexpr double HardwareTickSeconds = 10e-6;

// The port's hot path: one write and one status read per iteration.
void portAccesses(benchmark::State& state, PortBackend& backend) {
    Port port(backend);
    std::uint8_t v = 0;
    for (auto _ : state) {
        port.PortOut(port.LptBase(), v++);
        benchmark::DoNotOptimize(port.PortIn(port.LptBase() + 1));
    }
    state.SetItemsProcessed(2 * state.iterations());
}

void BM_PortAccess_Sim(benchmark::State& state) {
    SimModule sim;
    portAccesses(state, sim);
}
BENCHMARK(BM_PortAccess_Sim);

void BM_PortAccess_Null(benchmark::State& state) {
    NullPortBackend null;
    portAccesses(state, null);
}
BENCHMARK(BM_PortAccess_Null);

// Direct access as it runs when the kernel refuses permission: every access is checked and dropped.
// (A benchmark never asks for real I/O permission.)
void BM_PortAccess_DirectRefused(benchmark::State& state) {
    DirectPortBackend direct([](unsigned long, unsigned long, int) {
        errno = EPERM;
        return -1;
    });
    direct.InstallPortDriver();
    portAccesses(state, direct);
}
BENCHMARK(BM_PortAccess_DirectRefused);

void BM_Tick_Sim(benchmark::State& state) {
    SimModule sim;
    Port port(sim);
    Lines lines(port);
    lines.InitLines();
    for (auto _ : state) lines.DelayTick();
    state.SetItemsProcessed(state.iterations());
    state.counters["modelled_us_per_tick"] =
        static_cast<double>(sim.modelledNs()) / 1000.0 / static_cast<double>(state.iterations());
    state.counters["ns_per_tick"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_Tick_Sim);

// The programmer path as the station builds it: a session over the simulated module.
struct Rig {
    Session session{std::make_unique<SimModule>()};
    SimModule& sim = *session.sim();
    Lines& lines = session.lines();
    MemoryImage* image = &session.image;
    RecordingView ui;
    DeviceOps* ops = nullptr;
    Rig() {
        session.attachView(ui);
        ops = &session.device();
        image->EraseFill();
        lines.InitLines();
    }
};

void reportTicks(benchmark::State& state, std::uint64_t ticks) {
    const double perRun = static_cast<double>(ticks) / static_cast<double>(state.iterations());
    state.counters["ticks"] = perRun;
    state.counters["hw_seconds"] = perRun * HardwareTickSeconds;
    state.counters["host_ns_per_tick"] =
        benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ReadProgMem_Sim(benchmark::State& state) {
    Rig rig;
    const auto t0 = rig.lines.tickCount();
    for (auto _ : state) rig.ops->ReadProgMem();
    reportTicks(state, rig.lines.tickCount() - t0);
}
BENCHMARK(BM_ReadProgMem_Sim)->Unit(benchmark::kMillisecond);

// Program and verify the built-in image on an erased chip: write, read back, compare.
void BM_ProgramVerifyBuiltIn_Sim(benchmark::State& state) {
    RecordingView loadUi;
    auto image = std::make_unique<MemoryImage>();
    if (LoadBuiltInImage(*image, loadUi) != 0) {
        state.SkipWithError("the built-in image did not load");
        return;
    }
    std::uint64_t ticks = 0;
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<Rig>();
        rig->image->ProgBuf = image->ProgBuf;
        state.ResumeTiming();
        const auto t0 = rig->lines.tickCount();
        ok = rig->ops->WriteProgMem() && ok;
        rig->ops->ReadProgMem();
        ok = rig->ops->CompareProgMem() && ok;
        ticks += rig->lines.tickCount() - t0;
        if (rig->sim.counters().violations != 0) ok = false;
    }
    if (!ok) state.SkipWithError("program + verify failed on the simulated chip");
    reportTicks(state, ticks);
}
BENCHMARK(BM_ProgramVerifyBuiltIn_Sim)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace telvir
