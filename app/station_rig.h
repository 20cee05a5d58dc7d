#pragma once
// The process-wide objects of one station run: memory image, port, lines, ICSP, device operations,
// configuration and ID sequences and the station core. Built once in main (or by a test) and
// handed to the windows.
#include "config/config_sequences.h"
#include "core/run_journal.h"
#include "core/station.h"
#include "core/station_view.h"
#include "icsp/device_ops.h"
#include "icsp/icsp.h"
#include "icsp/id_sequences.h"
#include "icsp/lines.h"
#include "icsp/tick_check.h"
#include "image/memory_image.h"
#include "port/port.h"

#include <functional>
#include <memory>
#include <string>

namespace telvir {
class DirectPortBackend;
class SimModule;
}

namespace telvir::app {

class StationRig {
public:
    // Takes the backend chosen at start; `base` is the first LptBase (the settings may move it).
    explicit StationRig(std::unique_ptr<PortBackend> backend, std::uint16_t base = Port::DefaultLptBase);
    ~StationRig();
    StationRig(const StationRig&) = delete;
    StationRig& operator=(const StationRig&) = delete;

    // The operations report to the main window; called once when it exists.
    void attachUi(StationView& ui);
    bool attached() const { return station_ != nullptr; }

    MemoryImage image;

    PortBackend& backend() { return *backend_; }
    Port& port() { return port_; }
    Lines& lines() { return lines_; }
    Icsp& icsp() { return icsp_; }
    ConfigSequences& config() { return config_; }
    DeviceOps& device() { return *device_; }
    IdSequences& ids() { return *ids_; }
    Station& station() { return *station_; }
    TickCheck& tickCheck() { return tickCheck_; }
    // Runs a chip command of a window outside the station core (configuration, parameters) after
    // the tick check; false when the check refused it (it has said why) and nothing ran.
    bool tickChecked(const std::function<void()>& run);

    // The production journal (off until the settings name a file), and the window's device
    // commands recorded in it: a command the core refuses because another runs gets no row.
    RunJournal journal{"window", {}};
    CommandResult recorded(const char* command, const std::function<CommandResult()>& run);
    AutoResult recordedAuto();

    // The backend seen as the simulated module or the direct port, when it is one.
    SimModule* sim();
    DirectPortBackend* direct();

private:
    // The profile the last command ran at and its measured tick, for the journal record.
    void journalProfile();
    std::unique_ptr<PortBackend> backend_;
    Port port_;
    Lines lines_;
    Icsp icsp_;
    ConfigSequences config_;
    TickCheck tickCheck_;
    std::unique_ptr<DeviceOps> device_;
    std::unique_ptr<IdSequences> ids_;
    std::unique_ptr<Station> station_;
};

} // namespace telvir::app
