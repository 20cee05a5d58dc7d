#include "session/session.h"

#include "common/failure.h"
#include "icsp/device_answers.h"
#include "port/direct_port.h"
#include "port/port_auto.h"

#include <filesystem>

#include <unistd.h>

namespace telvir {
namespace {

namespace fs = std::filesystem;

// The state is saved after the command; a file that could not be saved then would leave the
// user with a finished command whose result is lost, and a read-only file is the user's way of
// keeping a module as it is. A command that may change the chip is refused before it runs; one
// that only reads it works on a read-only file and leaves it alone. Returns whether to save.
bool checkStateFile(const fs::path& path, bool changesChip) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    const std::string name = "--sim-state " + path.string() + ": ";
    if (fs::is_directory(st)) throw Failure(FailureKind::Usage, name + "is a folder; give the state file itself");
    if (fs::exists(st)) {
        constexpr auto anyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        if ((st.permissions() & anyWrite) == fs::perms::none || ::access(path.c_str(), W_OK) != 0) {
            if (!changesChip) return false;
            throw Failure(FailureKind::Usage,
                          name + "the file is read-only, so the module's state could not be saved after"
                                 " the command; nothing was done. Make it writable or use another file.");
        }
    }
    // Saving writes a temporary file next to it and renames it over the old one.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec))
        throw Failure(FailureKind::Usage, name + "the folder " + folder.string() + " does not exist; nothing was done.");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw Failure(FailureKind::Usage, name + "the folder " + folder.string() +
                                              " is not writable, so the module's state could not be saved; nothing was done.");
    return true;
}

} // namespace

std::unique_ptr<Session> Session::open(const SessionOptions& given) {
    SessionOptions o = given;
    // "auto" becomes the node or direct access it stands for before the base is checked and the
    // port locked, so both follow the backend that will be used.
    if (o.port.kind == PortChoice::Kind::Auto) {
        const AutoPortChoice resolved = ResolveAutoPort(o.base);
        if (resolved.ok()) o.port = resolved.choice;
        else if (o.strict) throw Failure(FailureKind::Port, resolved.refusal);
    }
    const bool simulated = o.port.kind == PortChoice::Kind::Sim;
    if (o.strict && !o.simState.empty()) {
        const fs::file_status st = fs::status(o.simState);  // throws on a name too long, a loop
        if (fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st))
            throw Failure(FailureKind::Usage, "--sim-state " + o.simState + ": it is not a regular file; give an ordinary file");
    }

    // Before any port access: never a foreign port, never two programs on one port.
    if (const std::string refused = CheckPortAddress(o.port, o.base, o.forceBase); !refused.empty())
        throw Failure(FailureKind::Port, refused);
    PortLock lock;
    for (;;) {
        const std::string busy = LockPort(o.port, o.base, o.simState, lock);
        if (busy.empty()) break;
        if (!o.retryWhenInUse || !o.retryWhenInUse(busy))
            throw Failure(FailureKind::Port, busy + "; nothing was done. Wait until it has finished, or close it.");
    }

    OpenedPort opened = OpenPort(o.port, o.base, [&] { return std::make_unique<SimModule>(o.sim); });
    if (!opened.ok() && o.strict) throw Failure(FailureKind::Port, opened.message);
    std::unique_ptr<Session> session(new Session(std::move(opened.backend), o));
    session->portProblem = opened.message;
    if (SimModule* sim = session->sim_; sim && simulated && !o.simState.empty()) {
        std::string error;
        const bool save = o.strict ? checkStateFile(o.simState, o.changesChip) : true;
        // Read under the lock, so the state is the one the last program left.
        if (fs::exists(o.simState) && !sim->loadState(o.simState, error)) {
            if (o.strict) throw Failure(FailureKind::Usage, "--sim-state " + o.simState + ": " + error);
            // A state file that could not be read is not replaced by the erased module used instead.
            session->stateProblem = error;
        }
        session->saveState_ = save && session->stateProblem.empty();
    }
    if (SimModule* sim = session->sim_; sim && !o.trace.empty()) {
        std::string error;
        if (!sim->startTrace(o.trace, error)) throw Failure(FailureKind::Usage, "--trace " + o.trace + ": " + error);
    }
    session->portSession_ = std::make_unique<PortSession>(session->port_, std::move(lock));
    // A move of the port to another base (the parameters window) obeys the same rules as the start.
    session->portSession_->guardBaseChanges(o.port, o.forceBase, o.simState);
    return session;
}

Session::Session(std::unique_ptr<PortBackend> backend, const SessionOptions& options)
    : journal(options.journalSource, {}), options_(options), backend_(std::move(backend)),
      sim_(dynamic_cast<SimModule*>(backend_.get())), port_(*backend_, options.base), lines_(port_), icsp_(lines_),
      config_(icsp_, image), tickCheck_(icsp_) {}

Session::Session(std::unique_ptr<PortBackend> backend, std::uint16_t base)
    : Session(std::move(backend), [base] {
          SessionOptions o;
          o.base = base;
          return o;
      }()) {}

Session::~Session() { close(); }

void Session::attachView(StationView& view) {
    view_ = &view;
    device_ = std::make_unique<DeviceOps>(icsp_, image, view);
    ids_ = std::make_unique<IdSequences>(icsp_, image, view);
    station_ = std::make_unique<Station>(image, *device_, config_, *ids_, view);
    // Every command of the station measures the adapter's tick before it raises Vpp.
    station_->setTickCheck(&tickCheck_);
    station_->setPortUnavailable(!portProblem.empty());
    station_->onChipReached = [this] { journal.chipReached(); };
}

DirectPortBackend* Session::direct() { return dynamic_cast<DirectPortBackend*>(backend_.get()); }

void Session::checkPort() const {
    if (std::string failure = backend_->failure(); !failure.empty()) throw Failure(FailureKind::Port, failure);
}

CommandResult Session::recorded(const char* command, const std::function<CommandResult()>& run) {
    if (station_->Busy()) return run();
    journal.begin(command, {&image, &lines_, &icsp_, station_.get()});
    // A command of another window runs here only after its tick check passed.
    if (insideTickCheck_) journal.chipReached();
    const CommandResult result = run();
    journalProfile();
    journal.complete(result);
    return result;
}

void Session::journalProfile() {
    if (tickCheck_.measuringTicks() == 0) return;
    journal.setProfile(ProfileName(tickCheck_.activeProfile()));
    journal.setMeasuredTick(tickCheck_.lastMeasurement().tickUs);
}

bool Session::tickChecked(const std::function<void()>& run) {
    if (station_) station_->clearIndicator();
    const bool ok = tickCheck_.Ensure(*view_);
    if (ok) {
        insideTickCheck_ = true;
        try {
            run();
        } catch (...) {
            insideTickCheck_ = false;
            tickCheck_.EndOperation();
            throw;
        }
        insideTickCheck_ = false;
    }
    tickCheck_.EndOperation();
    return ok;
}

AutoResult Session::recordedAuto() {
    if (station_->Busy()) return station_->autoRun();
    journal.begin("auto", {&image, &lines_, &icsp_, station_.get()});
    // The window's run asks first whether a chip answers at all, as telvir-prog does before
    // every command: no chip is then told and recorded as such, not as a wrong connection.
    station_->chipAnswers = [this] { return CheckDeviceAnswers(icsp_).answered; };
    AutoResult result;
    try {
        result = station_->autoRun();
    } catch (...) {
        station_->chipAnswers = nullptr;
        throw;
    }
    station_->chipAnswers = nullptr;
    journalProfile();
    journal.completeAuto();
    return result;
}

AutoResult Session::recordedAutoWithoutImage() {
    if (station_->Busy()) return station_->autoRun();
    journal.begin("auto", {&image, &lines_, &icsp_, station_.get()});
    const AutoResult result = station_->refuseAutoRunWithoutImage();
    journal.completeAuto();
    return result;
}

Session::Closing Session::close() {
    Closing closing;
    if (closed_) return closing;
    closed_ = true;
    portSession_->rest();
    if (sim_) {
        std::string error;
        if (!sim_->finishTrace(error)) closing.traceError = error;
        if (saveState_ && chipTouched_ && !sim_->saveState(options_.simState, error)) closing.saveError = error;
    }
    portSession_->release();
    if (DirectPortBackend* d = direct()) d->RemovePortDriver();
    return closing;
}

} // namespace telvir
