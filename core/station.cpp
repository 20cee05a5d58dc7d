#include "core/station.h"

#include "core/page_view.h"

namespace telvir {

// Marks the station busy for one command; a command started while another runs (a click that
// arrives through the message pump) is refused instead of nesting inside it. The refused click has
// already put its button down, so the button is released again, unless it is the button of the
// running command itself, which must stay down until that command ends.
class Station::BusyGuard {
public:
    BusyGuard(Station& station, std::optional<StationButton> button)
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

    static bool hasPartner(StationButton b) {
        return b != StationButton::SpeedButton13 && b != StationButton::SpeedButton3;
    }

private:
    Station& station_;
    bool acquired_;
};

// Measured before the command first raises the programming voltage; a refused command gives its
// button back as a finished one would.
bool Station::tickCheckPasses(std::optional<StationButton> button) {
    if (!tickCheck_ || tickCheck_->Ensure(*ui_)) return true;
    if (button && BusyGuard::hasPartner(*button)) ui_->releaseButton(*button);
    return false;
}

namespace {
CommandResult judged(bool ok) { return ok ? CommandResult::Ok : CommandResult::Failed; }
} // namespace

CommandResult Station::ProgClick() {
    BusyGuard guard(*this, StationButton::Prog);
    if (!guard.acquired()) return CommandResult::Refused;
    if (!tickCheckPasses(StationButton::Prog)) return CommandResult::Refused;
    ui_->clearLog();
    ui_->UpravlKnopk(StationButton::Prog, true);
    const bool ok = device_->WriteProgMem();
    ui_->UpravlKnopk(StationButton::Prog, false);
    ui_->releaseButton(StationButton::Prog);
    return judged(ok);
}

CommandResult Station::ReadChipClick() {
    BusyGuard guard(*this, StationButton::ReadChip);
    if (!guard.acquired()) return CommandResult::Refused;
    if (!tickCheckPasses(StationButton::ReadChip)) return CommandResult::Refused;
    ui_->UpravlKnopk(StationButton::ReadChip, true);
    device_->ReadProgMem();
    ui_->UpravlKnopk(StationButton::ReadChip, false);
    image_->PageSource = 1;
    ui_->pageButtonPressed(0);
    Okno_1_2_Str(*ui_, *image_, image_->PageSource, 0);
    ui_->releaseButton(StationButton::ReadChip);
    return CommandResult::Ok;
}

CommandResult Station::Kontr_ChistClick() {
    BusyGuard guard(*this, StationButton::Kontr_Chist);
    if (!guard.acquired()) return CommandResult::Refused;
    if (!tickCheckPasses(StationButton::Kontr_Chist)) return CommandResult::Refused;
    ui_->UpravlKnopk(StationButton::Kontr_Chist, true);
    device_->ReadProgMem();
    ui_->clearLog();
    ui_->suspendLogRedraw();
    const bool blank = device_->CheckBlank();
    ui_->resumeLogRedraw();
    ui_->UpravlKnopk(StationButton::Kontr_Chist, false);
    ui_->releaseButton(StationButton::Kontr_Chist);
    return judged(blank);
}

CommandResult Station::SravnClick() {
    BusyGuard guard(*this, StationButton::Sravn);
    if (!guard.acquired()) return CommandResult::Refused;
    if (!tickCheckPasses(StationButton::Sravn)) return CommandResult::Refused;
    ui_->UpravlKnopk(StationButton::Sravn, true);
    device_->ReadProgMem();
    ui_->clearLog();
    ui_->suspendLogRedraw();
    const bool equal = device_->CompareProgMem();
    ui_->UpravlKnopk(StationButton::Sravn, false);
    ui_->resumeLogRedraw();
    ui_->releaseButton(StationButton::Sravn);
    return judged(equal);
}

CommandResult Station::EraseProgMemClick() {
    BusyGuard guard(*this, StationButton::EraseProgMem);
    if (!guard.acquired()) return CommandResult::Refused;
    if (!tickCheckPasses(StationButton::EraseProgMem)) return CommandResult::Refused;
    ui_->UpravlKnopk(StationButton::EraseProgMem, true);
    device_->EraseCode();
    device_->ReadProgMem();
    ui_->clearLog();
    ui_->suspendLogRedraw();
    const bool blank = device_->CheckBlank();
    ui_->resumeLogRedraw();
    ui_->UpravlKnopk(StationButton::EraseProgMem, false);
    ui_->releaseButton(StationButton::EraseProgMem);
    return judged(blank);
}

CommandResult Station::SpeedButton12Click(StationButton sender) {
    BusyGuard guard(*this, sender);
    if (!guard.acquired()) return CommandResult::Refused;
    if (!tickCheckPasses(sender)) return CommandResult::Refused;
    return eraseAll(sender);
}

CommandResult Station::eraseAll(StationButton sender) {
    ui_->UpravlKnopk(sender, true);
    device_->EraseChip();
    device_->ReadProgMem();
    ui_->clearLog();
    ui_->suspendLogRedraw();
    const bool blank = device_->CheckBlank();
    ui_->resumeLogRedraw();
    // The partner is always SpeedButton12, whoever the sender: the run's "ПУСК" stays down.
    ui_->releaseButton(StationButton::SpeedButton18);
    ui_->UpravlKnopk(sender, false);
    return judged(blank);
}

CommandResult Station::SpeedButton3Click() {
    BusyGuard guard(*this, StationButton::SpeedButton3);
    if (!guard.acquired()) return CommandResult::Refused;
    if (!tickCheckPasses(StationButton::SpeedButton3)) return CommandResult::Refused;
    device_->ReadIdWords();
    return CommandResult::Ok;
}

CommandResult Station::SpeedButton13Click() {
    BusyGuard guard(*this, StationButton::SpeedButton13);
    if (!guard.acquired()) return CommandResult::Refused;
    if (!ui_->protectionChosen()) return CommandResult::Ok;
    if (!tickCheckPasses(StationButton::SpeedButton13)) return CommandResult::Refused;
    const bool ok = config_->WriteWordConfig(ConfigSequences::ModeProtected, ui_);
    setIndicator(ok ? texts::IndicatorOk : texts::IndicatorFail);
    ui_->Okno(config_->StatusText());
    return judged(ok);
}

CommandResult Station::TestConnection() {
    BusyGuard guard(*this, std::nullopt);
    if (!guard.acquired()) return CommandResult::Refused;
    if (!tickCheckPasses(std::nullopt)) return CommandResult::Refused;
    return judged(device_->TestConnection());
}

CommandResult Station::ShowPage(int page) {
    if (page < 0 || page >= PageCount) return CommandResult::Failed;
    BusyGuard guard(*this, std::nullopt);
    if (!guard.acquired()) return CommandResult::Refused;
    ui_->pageButtonPressed(page);
    Okno_1_2_Str(*ui_, *image_, image_->PageSource, page);
    return CommandResult::Ok;
}

void Station::setIndicator(const char* text) {
    indicator_ = text;
    ui_->setIndicator(indicator_);
}

AutoResult Station::Avtom_Prog_PClick() {
    BusyGuard guard(*this, StationButton::Avtom_Prog_P);
    // "ПУСК" stays enabled during the run, so a second press arrives here through the message
    // pump; it must not start a run inside the run.
    if (!guard.acquired()) return AutoResult::Refused;
    if (!tickCheckPasses(StationButton::Avtom_Prog_P)) return AutoResult::Refused;

    // Cleared first, so a refused connection never leaves the last module's result on show.
    setIndicator(texts::IndicatorRunning);
    // "RD ID" and the check; TestConnection is exactly that plus the message box.
    const bool connected = device_->TestConnection();
    connectionIdWords_ = image_->IdWords;
    if (!connected) {
        ui_->releaseButton(StationButton::Avtom_Prog_P);
        return AutoResult::WrongConnection;
    }

    autoFail_ = false;
    bool stopped = false;
    for (autoStep_ = 1; autoStep_ <= AutoStepCount; ++autoStep_) {
        if (autoStep(autoStep_)) break;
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
        ui_->Okno(texts::StoppedAfterStep + std::to_string(autoStep_) + texts::StoppedNotFinished);
    setIndicator(autoFail_ || stopped ? texts::IndicatorFail : texts::IndicatorOk);
    ui_->releaseButton(StationButton::Avtom_Prog_P);
    if (autoFail_) return AutoResult::Failed;
    return stopped ? AutoResult::Stopped : AutoResult::Ok;
}

bool Station::autoStep(int step) {
    switch (step) {
    case 1:
        ui_->clearLog();
        ui_->processMessages();
        eraseAll(StationButton::Avtom_Prog_P);  // the blank check's verdict is not looked at
        return false;
    case 2:
        if (!config_->WriteWordConfig(ConfigSequences::ModeUnprotected, ui_)) autoFail_ = true;
        return false;
    case 3:
        ui_->Okno(config_->StatusText());
        return autoFail_;
    case 4:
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
        ui_->Okno(ok ? texts::IdPatternOk : texts::IdPatternError);
        return false;
    }
    default:
        return true;
    }
}

} // namespace telvir
