#pragma once
// One station session: the port (backend, base address rules, lock, rest state), the simulated
// module (faults, state file and its saving, trace), the memory image and everything that drives
// the chip, up to the station core. Built by Session::open from one SessionOptions; the window,
// telvir-prog, the end-to-end tests and the bench all start here.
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
#include "port/port_factory.h"
#include "port/port_session.h"
#include "sim/sim_module.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace telvir {

class DirectPortBackend;

struct SessionOptions {
    PortChoice port;
    // The LptBase to start at: --lpt, else the settings file's.
    std::uint16_t base = Port::DefaultLptBase;
    // Drive a base where no parallel port is known to sit (--force-lpt or the settings).
    bool forceBase = false;

    // The simulated module (port "sim" only).
    SimOptions sim;
    std::string simState;  // loaded at open, saved at close; empty: none
    std::string trace;     // every line change as VCD; empty: none
    // A command that may change the chip: its state file must be one that can be saved.
    bool changesChip = false;

    // telvir-prog refuses to start on what the window reports and runs through: a port that does
    // not open (the window drives an idle port), a state file that cannot be read (the window
    // uses an erased module and never saves it), a state file that could not be saved at close
    // (the window says so when it ends).
    bool strict = true;
    // While another program holds the port: whether to try again (the window asks the
    // operator); without it the port is refused at once.
    std::function<bool(const std::string& busy)> retryWhenInUse;
    // The journal's source name for the window's commands.
    std::string journalSource = "window";
};

class Session {
public:
    // Checks the base, takes the port's lock, opens the backend and loads the simulated module's
    // state, in that order and before any port access. Throws Failure (Usage or Port) when the
    // session cannot start; what a lenient session runs through is in portProblem/stateProblem.
    static std::unique_ptr<Session> open(const SessionOptions& options);
    // A session over a backend the caller made (a prepared simulated module in a test, the
    // bench): no base rule, no lock, no state file; the lines are not registered for rest.
    explicit Session(std::unique_ptr<PortBackend> backend, std::uint16_t base = Port::DefaultLptBase);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The operations report to `view` (the main window or telvir-prog's output); called once,
    // when the view exists. The lines are at rest and the image erase-filled by the view.
    void attachView(StationView& view);
    bool attached() const { return station_ != nullptr; }

    // A lenient session's problems at open: the port did not open / the state file was not read.
    std::string portProblem, stateProblem;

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
    // The simulated module, when the port is one.
    SimModule* sim() { return sim_; }
    const SimModule* sim() const { return sim_; }
    DirectPortBackend* direct();
    // The backend in use: "auto" as it was settled at open.
    const PortChoice& portChoice() const { return options_.port; }

    // Throws Failure(Port) when the port stopped working during the last operation (a ppdev
    // access the driver refused).
    void checkPort() const;

    // Runs a chip command of a window outside the station core (configuration, parameters) after
    // the tick check; false when the check refused it (it has said why) and nothing ran.
    bool tickChecked(const std::function<void()>& run);

    // The production journal (off until the settings name a file), and the window's device
    // commands recorded in it: a command the core refuses because another runs gets no row.
    RunJournal journal;
    CommandResult recorded(const char* command, const std::function<CommandResult()>& run);
    AutoResult recordedAuto();
    // "ПУСК" with no image loaded: the run does not start, and its row says so.
    AutoResult recordedAutoWithoutImage();
    // The profile the last command ran at and its measured tick, for the journal record.
    void journalProfile();

    // The chip was reached: from now on the state file is saved at close. A command that ended
    // before it reached the chip leaves the file as it was (and creates none).
    void markChipTouched() { chipTouched_ = true; }

    // The port's lock, held from open to close.
    const PortLock& lock() const noexcept { return portSession_->lock(); }
    // Lines at rest now (the session stays).
    void rest() noexcept { portSession_->rest(); }
    // The end of the session: lines at rest, the trace finished, the state saved (while the lock
    // is still held, so no other program reads the module file meanwhile), the lock given back.
    // Idempotent; says what could not be finished.
    struct Closing {
        std::string traceError;  // the trace could not be finished
        std::string saveError;   // the state file could not be saved
    };
    Closing close();

private:
    Session(std::unique_ptr<PortBackend> backend, const SessionOptions& options);

    SessionOptions options_;
    std::unique_ptr<PortBackend> backend_;
    SimModule* sim_ = nullptr;
    Port port_;
    Lines lines_;
    Icsp icsp_;
    ConfigSequences config_;
    TickCheck tickCheck_;
    std::unique_ptr<DeviceOps> device_;
    std::unique_ptr<IdSequences> ids_;
    std::unique_ptr<Station> station_;
    StationView* view_ = nullptr;
    // Holds the port's lock and puts the lines at rest when released (declared after the port,
    // so it goes first).
    std::unique_ptr<PortSession> portSession_ = std::make_unique<PortSession>();
    bool saveState_ = false;
    bool chipTouched_ = false;
    bool closed_ = false;
    bool insideTickCheck_ = false;
};

} // namespace telvir
