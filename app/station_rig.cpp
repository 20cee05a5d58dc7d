/*
 * Builds the session's port layers once over the given backend, and the operations that talk to a
 * view only when a view is attached, so attachUi must come before any recorded command. recorded
 * and recordedAuto wrap the outermost command in one journal entry, adding the tick profile it ran
 * under; sim and direct give typed access to the backend.
 */
#include "app/station_rig.h"

#include "port/direct_port.h"
#include "sim/sim_module.h"

namespace telvir::app {

StationRig::StationRig(std::unique_ptr<PortBackend> backend, std::uint16_t base)
    : backend_(std::move(backend)), port_(*backend_, base), lines_(port_), icsp_(lines_),
      config_(icsp_, image), tickCheck_(icsp_) {}

StationRig::~StationRig() = default;

void StationRig::attachUi(StationView& ui) {
    device_ = std::make_unique<DeviceOps>(icsp_, image, ui);
    ids_ = std::make_unique<IdSequences>(icsp_, image, ui);
    // The station takes the two objects made just above, so they are created first.
    station_ = std::make_unique<Station>(image, *device_, config_, *ids_, ui);
    // Every command of the station measures the adapter's tick before it raises Vpp.
    station_->setTickCheck(&tickCheck_);
}

CommandResult StationRig::recorded(const char* command, const std::function<CommandResult()>& run) {
    // A command started inside another one adds no journal entry of its own; the outer command's
    // entry covers it.
    if (station_->Busy()) return run();
    journal.begin(command, {&image, &lines_, &icsp_, station_.get()});
    const CommandResult result = run();
    journalProfile();
    journal.complete(result);
    return result;
}

bool StationRig::tickChecked(const std::function<void()>& run) {
    const bool ok = tickCheck_.Ensure(station_->ui());
    // The operation runs only when the tick check passed. EndOperation is called on both paths.
    if (ok) run();
    tickCheck_.EndOperation();
    return ok;
}

AutoResult StationRig::recordedAuto() {
    if (station_->Busy()) return station_->autoRun();
    journal.begin("auto", {&image, &lines_, &icsp_, station_.get()});
    const AutoResult result = station_->autoRun();
    journalProfile();
    journal.completeAuto();
    return result;
}

void StationRig::journalProfile() {
    // With no tick measured during the command, the entry keeps no profile or tick value.
    if (tickCheck_.measuringTicks() == 0) return;
    journal.setProfile(ProfileName(tickCheck_.activeProfile()));
    journal.setMeasuredTick(tickCheck_.lastMeasurement().tickUs);
}

// Each returns null when the backend is of the other type (or of neither).
SimModule* StationRig::sim() { return dynamic_cast<SimModule*>(backend_.get()); }
DirectPortBackend* StationRig::direct() { return dynamic_cast<DirectPortBackend*>(backend_.get()); }

} // namespace telvir::app
