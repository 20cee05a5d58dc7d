#pragma once
// UiHooks that remember everything, for tests and for the command-line programmer's --json output.
#include "core/ui_hooks.h"

#include <functional>
#include <string>
#include <vector>

namespace telvir {

class RecordingUiHooks : public UiHooks {
public:
    struct MessageBoxCall { std::string text, caption; };

    std::vector<std::string> log;             // lines since the last clearLog()
    std::vector<std::string> allLog;          // every line ever appended
    std::vector<MessageBoxCall> messageBoxes;
    std::vector<std::string> statusLines;
    std::vector<int> gaugePositions;
    int gaugeMax = 0;
    int gaugePosition = 0;
    long processMessagesCalls = 0;
    int clearCalls = 0;
    int redrawSuspended = 0;                  // nesting depth, must be back to 0 after an operation
    bool recordGaugeHistory = false;          // off by default: full operations move it 16384 times
    bool stop = false;
    // Called on every processMessages(), e.g. to press "СТОП" at a chosen moment.
    std::function<void()> onProcessMessages;
    // Busy switch, release partners, indicator, protection choice and page buttons, in call order
    // as text ("busy Prog", "idle Prog", "release Prog", "indicator OK", "protect 1", "page 0",
    // "clear", "suspend", "resume"), so a test can check the order of a command's sequence.
    std::vector<std::string> events;
    std::string indicator = "OK";
    bool protect = false;

    void Okno(const std::string& line) override { log.push_back(line); allLog.push_back(line); }
    void clearLog() override { log.clear(); ++clearCalls; events.push_back("clear"); }
    void suspendLogRedraw() override { ++redrawSuspended; events.push_back("suspend"); }
    void resumeLogRedraw() override { --redrawSuspended; events.push_back("resume"); }
    void setGaugeMax(int max) override { gaugeMax = max; }
    void setGaugePosition(int position) override {
        gaugePosition = position;
        if (recordGaugeHistory) gaugePositions.push_back(position);
    }
    void processMessages() override {
        ++processMessagesCalls;
        if (onProcessMessages) onProcessMessages();
    }
    void messageBox(const std::string& text, const std::string& caption) override {
        messageBoxes.push_back({text, caption});
    }
    void setStatusLine(const std::string& text) override { statusLines.push_back(text); }
    bool stopRequested() override { return stop; }
    void UpravlKnopk(StationButton sender, bool busy) override {
        events.push_back(std::string(busy ? "busy " : "idle ") + buttonName(sender));
    }
    void releaseButton(StationButton button) override {
        events.push_back(std::string("release ") + buttonName(button));
    }
    void setIndicator(const std::string& text) override {
        indicator = text;
        events.push_back("indicator " + text);
    }
    void setProtectionChoice(bool p) override {
        protect = p;
        events.push_back(p ? "protect 1" : "protect 0");
    }
    bool protectionChosen() override { return protect; }
    void pageButtonPressed(int page) override { events.push_back("page " + std::to_string(page)); }

    static const char* buttonName(StationButton b) {
        switch (b) {
        case StationButton::Prog: return "Prog";
        case StationButton::Kontr_Chist: return "Kontr_Chist";
        case StationButton::ReadChip: return "ReadChip";
        case StationButton::Sravn: return "Sravn";
        case StationButton::EraseProgMem: return "EraseProgMem";
        case StationButton::SpeedButton18: return "SpeedButton18";
        case StationButton::Avtom_Prog_P: return "Avtom_Prog_P";
        case StationButton::SpeedButton13: return "SpeedButton13";
        case StationButton::SpeedButton3: return "SpeedButton3";
        }
        return "?";
    }
};

} // namespace telvir
