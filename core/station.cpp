#include "core/station.h"

#include "core/page_view.h"
#include "icsp/texts.h"

#include <cstdio>
#include "icsp/timing_profile.h"

namespace telvir {

// Marks the station busy for one command; a command started while another runs (a click that
// arrives through the message pump) is refused instead of nesting inside it. The refused click has
// already put its button down, so the button is released again, unless it is the button of the
// running command itself, which must stay down until that command ends.
class Station::BusyGuard {
public:
    BusyGuard(Station& station, std::optional<Command> button)
        : station_(station), acquired_(!station.busy_) {
        if (acquired_) {
            station_.busy_ = true;
            station_.runningButton_ = button;
        } else if (button && hasPartner(*button) && button != station_.runningButton_) {
            station_.ui_->releaseButton(*button);
        }
    }
    ~BusyGuard() {
        if (!acquired_) return;
        if (station_.tickCheck_) station_.tickCheck_->EndOperation();
        station_.busy_ = false;
        station_.runningButton_.reset();
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    bool acquired() const noexcept { return acquired_; }

    static bool hasPartner(Command b) {
        return b != Command::WriteProtection && b != Command::ReadIds;
    }

private:
    Station& station_;
    bool acquired_;
};

// Measured before the command first raises the programming voltage; a refused command gives its
// button back as a finished one would.
bool Station::tickCheckPasses(std::optional<Command> button) {
    refusal_ = StartRefusal::None;
    if (!tickCheck_ || tickCheck_->Ensure(*ui_)) return true;
    // An adapter that was never reached (no port access) fails the check as an unplugged one.
    refusal_ = portUnavailable_ ? StartRefusal::Port : StartRefusal::Adapter;
    if (button && BusyGuard::hasPartner(*button)) ui_->releaseButton(*button);
    return false;
}

void Station::chipReached() {
    if (onChipReached) onChipReached();
}

namespace {
CommandResult judged(bool ok) { return ok ? CommandResult::Ok : CommandResult::Failed; }
} // namespace

CommandResult Station::program() {
    BusyGuard guard(*this, Command::Program);
    if (!guard.acquired()) return CommandResult::Refused;
    clearIndicator();
    if (!tickCheckPasses(Command::Program)) return CommandResult::Refused;
    chipReached();
    ui_->clearLog();
    ui_->setBusy(Command::Program, true);
    const bool ok = device_->WriteProgMem();
    ui_->setBusy(Command::Program, false);
    ui_->releaseButton(Command::Program);
    return judged(ok);
}

CommandResult Station::readChip() {
    BusyGuard guard(*this, Command::ReadChip);
    if (!guard.acquired()) return CommandResult::Refused;
    clearIndicator();
    if (!tickCheckPasses(Command::ReadChip)) return CommandResult::Refused;
    chipReached();
    ui_->setBusy(Command::ReadChip, true);
    device_->ReadProgMem();
    ui_->setBusy(Command::ReadChip, false);
    image_->PageSource = 1;
    ui_->pageButtonPressed(0);
    ShowPage(*ui_, *image_, image_->PageSource, 0);
    ui_->releaseButton(Command::ReadChip);
    return CommandResult::Ok;
}

CommandResult Station::blankCheck() {
    BusyGuard guard(*this, Command::BlankCheck);
    if (!guard.acquired()) return CommandResult::Refused;
    clearIndicator();
    if (!tickCheckPasses(Command::BlankCheck)) return CommandResult::Refused;
    chipReached();
    ui_->setBusy(Command::BlankCheck, true);
    device_->ReadProgMem();
    ui_->clearLog();
    ui_->suspendLogRedraw();
    const bool blank = device_->CheckBlank();
    ui_->resumeLogRedraw();
    ui_->setBusy(Command::BlankCheck, false);
    ui_->releaseButton(Command::BlankCheck);
    return judged(blank);
}

CommandResult Station::verify() {
    BusyGuard guard(*this, Command::Verify);
    if (!guard.acquired()) return CommandResult::Refused;
    clearIndicator();
    if (!tickCheckPasses(Command::Verify)) return CommandResult::Refused;
    chipReached();
    ui_->setBusy(Command::Verify, true);
    device_->ReadProgMem();
    ui_->clearLog();
    ui_->suspendLogRedraw();
    const bool equal = device_->CompareProgMem();
    ui_->setBusy(Command::Verify, false);
    ui_->resumeLogRedraw();
    ui_->releaseButton(Command::Verify);
    return judged(equal);
}

CommandResult Station::eraseProgramMemory() {
    BusyGuard guard(*this, Command::EraseProgramMemory);
    if (!guard.acquired()) return CommandResult::Refused;
    clearIndicator();
    if (!tickCheckPasses(Command::EraseProgramMemory)) return CommandResult::Refused;
    chipReached();
    ui_->setBusy(Command::EraseProgramMemory, true);
    device_->EraseCode();
    device_->ReadProgMem();
    ui_->clearLog();
    ui_->suspendLogRedraw();
    const bool blank = device_->CheckBlank();
    ui_->resumeLogRedraw();
    ui_->setBusy(Command::EraseProgramMemory, false);
    ui_->releaseButton(Command::EraseProgramMemory);
    return judged(blank);
}

CommandResult Station::eraseAll(Command sender) {
    BusyGuard guard(*this, sender);
    if (!guard.acquired()) return CommandResult::Refused;
    clearIndicator();
    if (!tickCheckPasses(sender)) return CommandResult::Refused;
    chipReached();
    return eraseAllAs(sender);
}

CommandResult Station::eraseAllAs(Command sender) {
    ui_->setBusy(sender, true);
    device_->EraseChip();
    // The run's first step is long: "СТОП" is honoured between the erase and the blank check,
    // where the chip is left erased and out of programming mode.
    if (sender == Command::AutoRun && stopAfterFirstErase()) {
        ui_->releaseButton(Command::EraseAll);
        ui_->setBusy(sender, false);
        return CommandResult::Failed;
    }
    device_->ReadProgMem();
    ui_->clearLog();
    ui_->suspendLogRedraw();
    const bool blank = device_->CheckBlank();
    ui_->resumeLogRedraw();
    // The partner is always the erase-all release button, whoever the sender: the run's "ПУСК" stays down.
    ui_->releaseButton(Command::EraseAll);
    ui_->setBusy(sender, false);
    return judged(blank);
}

CommandResult Station::readIds() {
    BusyGuard guard(*this, Command::ReadIds);
    if (!guard.acquired()) return CommandResult::Refused;
    clearIndicator();
    if (!tickCheckPasses(Command::ReadIds)) return CommandResult::Refused;
    chipReached();
    device_->ReadIdWords();
    return CommandResult::Ok;
}

CommandResult Station::writeProtection() {
    BusyGuard guard(*this, Command::WriteProtection);
    if (!guard.acquired()) return CommandResult::Refused;
    if (!ui_->protectionChosen()) return CommandResult::Ok;
    // Only the automatic run's result is shown as OK or X; this command's is in the log.
    clearIndicator();
    if (!tickCheckPasses(Command::WriteProtection)) return CommandResult::Refused;
    chipReached();
    const bool ok = config_->WriteWordConfig(ConfigSequences::ModeProtected, ui_);
    ui_->log(config_->StatusText());
    return judged(ok);
}

CommandResult Station::TestConnection() {
    BusyGuard guard(*this, std::nullopt);
    if (!guard.acquired()) return CommandResult::Refused;
    clearIndicator();
    if (!tickCheckPasses(std::nullopt)) return CommandResult::Refused;
    chipReached();
    return judged(device_->TestConnection());
}

CommandResult Station::showPage(int page) {
    if (page < 0 || page >= PageCount) return CommandResult::Failed;
    BusyGuard guard(*this, std::nullopt);
    if (!guard.acquired()) return CommandResult::Refused;
    ui_->pageButtonPressed(page);
    ShowPage(*ui_, *image_, image_->PageSource, page);
    return CommandResult::Ok;
}

const char* texts::AutoStepName(int step) noexcept {
    switch (step) {
    case 2: return "запись конфигурации без защиты";
    case 4: return "программирование";
    case 6: return "верификация";
    case 8: return "запись конфигурации с защитой";
    case 11: return "запись идентификационных слов";
    default: return "автоматический прогон";
    }
}

bool Station::fastRun() const noexcept {
    return tickCheck_ && tickCheck_->activeProfile() == TimingProfile::Fast;
}

// After the first step's log clears, so the line stays on show for the whole run. Only where the
// fast profile was asked for: the station's own profile keeps its log exactly as it was.
void Station::logProfile() {
    if (!tickCheck_ || tickCheck_->profile() == TimingProfile::Station) return;
    ui_->log(ProfileLogLine(tickCheck_->activeProfile()));
    if (!tickCheck_->lineCheck().passed) ui_->log(tickCheck_->lineCheck().reason);
}

// After a write without reading first, the compare is the only judge: name the first word that
// differs, and whether the erase (which sets every bit; programming only clears them) failed there.
void Station::logFirstDifference() {
    for (int w = 0; w < MemoryImage::ProgSize; ++w) {
        const std::uint16_t chip = image_->ChipWord(w);
        const std::uint16_t wanted = image_->ProgWord(w);
        if (chip == wanted) continue;
        const bool eraseMissed = (wanted & ~chip) != 0;
        char line[256];
        std::snprintf(line, sizeof line, eraseMissed ? texts::FirstBadAddressErase : texts::FirstBadAddressWrite,
                      2u * static_cast<unsigned>(w), static_cast<unsigned>(wanted), static_cast<unsigned>(chip));
        ui_->log(line);
        return;
    }
}

void Station::setIndicator(const char* text) {
    indicator_ = text;
    ui_->setIndicator(indicator_);
}

AutoResult Station::autoRun() {
    BusyGuard guard(*this, Command::AutoRun);
    // "ПУСК" stays enabled during the run, so a second press arrives here through the message
    // pump; it must not start a run inside the run.
    if (!guard.acquired()) return AutoResult::Refused;
    autoStep_ = 0;
    autoFail_ = false;
    connectionChecked_ = false;
    // Cleared first, so a run that does not start never leaves the last module's result on show.
    setIndicator(texts::IndicatorRunning);
    if (!tickCheckPasses(Command::AutoRun)) {
        ui_->log(refusal_ == StartRefusal::Port ? texts::NotStartedPort : texts::NotStartedAdapter);
        return AutoResult::Refused;
    }

    if (chipAnswers && !chipAnswers()) {
        refusal_ = StartRefusal::NoChip;
        ui_->log(texts::NotStartedNoChip);
        ui_->releaseButton(Command::AutoRun);
        return AutoResult::Refused;
    }

    // "RD ID" and the check; TestConnection is exactly that plus the message box.
    const bool connected = device_->TestConnection();
    connectionIdWords_ = image_->IdWords;
    connectionChecked_ = true;
    if (!connected) {
        refusal_ = StartRefusal::WrongConnection;
        ui_->log(texts::NotStartedWrongConnection);
        ui_->releaseButton(Command::AutoRun);
        return AutoResult::WrongConnection;
    }
    chipReached();

    failedStep_ = 0;
    bool stopped = false;
    for (autoStep_ = 1; autoStep_ <= AutoStepCount; ++autoStep_) {
        const bool last = autoStep(autoStep_);
        if (autoFail_ && failedStep_ == 0) failedStep_ = autoStep_;
        if (last) break;
        if (onAutoStepDone) onAutoStepDone(autoStep_);
        ui_->processMessages();
        if (ui_->stopRequested()) {
            // After the last step there is nothing left to skip: the run is complete.
            stopped = autoStep_ < AutoStepCount;
            break;
        }
    }

    // A stopped run skipped the verify, the protection or the ID pattern: an operator must not
    // take that module for a finished one.
    if (stopped && !autoFail_)
        ui_->log(texts::StoppedAfterStep + std::to_string(autoStep_) + texts::StoppedNotFinished);
    if (autoFail_)
        ui_->log(texts::FailedAtStep + std::to_string(failedStep_) + " (" + texts::AutoStepName(failedStep_) + ")");
    setIndicator(autoFail_ || stopped ? texts::IndicatorFail : texts::IndicatorOk);
    ui_->releaseButton(Command::AutoRun);
    if (autoFail_) return AutoResult::Failed;
    return stopped ? AutoResult::Stopped : AutoResult::Ok;
}

AutoResult Station::refuseAutoRunWithoutImage() {
    BusyGuard guard(*this, Command::AutoRun);
    if (!guard.acquired()) return AutoResult::Refused;
    autoStep_ = 0;
    autoFail_ = false;
    connectionChecked_ = false;
    refusal_ = StartRefusal::NoImage;
    setIndicator(texts::IndicatorRunning);
    ui_->log(texts::NotStartedNoImage);
    ui_->releaseButton(Command::AutoRun);
    return AutoResult::Refused;
}

bool Station::stopAfterFirstErase() {
    if (onFirstEraseDone) onFirstEraseDone();
    ui_->processMessages();
    return ui_->stopRequested();
}

bool Station::autoStep(int step) {
    switch (step) {
    case 1:
        ui_->clearLog();
        ui_->processMessages();
        if (fastRun()) {
            logProfile();
            // The blank check's verdict is not looked at; the full verify after the write catches
            // a word the erase missed (programming can only clear bits). No read here.
            ui_->setBusy(Command::AutoRun, true);
            device_->EraseChip();
            ui_->log(texts::BlankReadSkipped);
            ui_->releaseButton(Command::EraseAll);
            ui_->setBusy(Command::AutoRun, false);
            return false;
        }
        eraseAllAs(Command::AutoRun);  // the blank check's verdict is not looked at
        logProfile();
        return false;
    case 2:
        if (!config_->WriteWordConfig(ConfigSequences::ModeUnprotected, ui_)) autoFail_ = true;
        return false;
    case 3:
        ui_->log(config_->StatusText());
        return autoFail_;
    case 4:
        // On the freshly erased chip nothing needs reading before the write.
        if (fastRun()) {
            device_->WriteErasedProgMem();
            return false;
        }
        if (!device_->WriteProgMem()) {
            autoFail_ = true;
            return true;
        }
        return false;
    case 5:
        device_->ReadProgMem();
        return false;
    case 6:
        if (!device_->CompareProgMem()) {
            if (fastRun()) logFirstDifference();
            autoFail_ = true;
            return true;
        }
        return false;
    case 7:
        ui_->setProtectionChoice(true);
        return false;
    case 8:
        if (!config_->WriteWordConfig(ConfigSequences::ModeProtected, ui_)) autoFail_ = true;
        return false;
    case 9:
        return autoFail_;
    case 10:
        ui_->setProtectionChoice(false);
        return false;
    case 11: {
        // Word 3 keeps what the connection check read, so the module gets its own word 3 back.
        image_->IdWords[1] = IdPatternWord1;
        image_->IdWords[2] = IdPatternWord2;
        ids_->WrId();
        ids_->RdId();
        const bool ok = image_->IdWords[1] == IdPatternWord1 && image_->IdWords[2] == IdPatternWord2;
        // Word 0 is not written; a write that spoiled it anyway (holding registers not FFh after
        // entry) leaves a module the next connection check refuses, so that run is not OK.
        const bool connectionKept = image_->IdWords[0] == connectionIdWords_[0];
        ui_->log(ok && connectionKept ? texts::IdPatternOk : texts::IdPatternError);
        if (!connectionKept) autoFail_ = true;
        return false;
    }
    default:
        return true;
    }
}

} // namespace telvir
