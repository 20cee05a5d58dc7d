#pragma once
// A station view that remembers everything, for tests and for the command-line programmer's --json output.
#include "core/station_view.h"

#include <functional>
#include <string>
#include <vector>

namespace telvir {

class RecordingView : public StationView {
public:
    struct MessageBoxCall { std::string text, caption; };

    std::vector<std::string> lines;           // log lines since the last clearLog()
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
    // as text ("busy Program", "idle Program", "release Program", "indicator OK", "protect 1", "page 0",
    // "clear", "suspend", "resume"), so a test can check the order of a command's sequence.
    std::vector<std::string> events;
    std::string indicator = "OK";
    bool protect = false;

    void log(const std::string& line) override { lines.push_back(line); allLog.push_back(line); }
    void clearLog() override { lines.clear(); ++clearCalls; events.push_back("clear"); }
    void suspendLogRedraw() override { ++redrawSuspended; events.push_back("suspend"); }
    void resumeLogRedraw() override { --redrawSuspended; events.push_back("resume"); }
    void setProgressMax(int max) override { gaugeMax = max; }
    void setProgress(int position) override {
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
    void setBusy(Command sender, bool busy) override {
        events.push_back(std::string(busy ? "busy " : "idle ") + buttonName(sender));
    }
    void releaseButton(Command button) override {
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

    static const char* buttonName(Command b) {
        switch (b) {
        case Command::Program: return "Program";
        case Command::BlankCheck: return "BlankCheck";
        case Command::ReadChip: return "ReadChip";
        case Command::Verify: return "Verify";
        case Command::EraseProgramMemory: return "EraseProgramMemory";
        case Command::EraseAll: return "EraseAll";
        case Command::AutoRun: return "AutoRun";
        case Command::WriteProtection: return "WriteProtection";
        case Command::ReadIds: return "ReadIds";
        }
        return "?";
    }
};

} // namespace telvir
