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

    void Okno(const std::string& line) override { log.push_back(line); allLog.push_back(line); }
    void clearLog() override { log.clear(); ++clearCalls; }
    void suspendLogRedraw() override { ++redrawSuspended; }
    void resumeLogRedraw() override { --redrawSuspended; }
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
};

} // namespace telvir
