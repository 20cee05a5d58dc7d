#pragma once
// Command-line options of the station window.
#include "port/port_factory.h"
#include "sim/sim_module.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace telvir::app {

struct StationOptions {
    PortChoice port;                       // --port / --simulate; default the direct backend
    bool portGiven = false;                // else the settings file's [Port] Backend decides
    std::optional<std::uint16_t> lpt;    // --lpt: wins over the settings file's AdrLpt
    bool forceLpt = false;               // --force-lpt: any base, not only a parallel port's
    SimOptions sim;                      // --sim-fault, each one added
    QString simState;                    // --sim-state FILE: loaded at start, saved at exit
    QString ini;                         // --ini FILE instead of the station's settings file
    bool service = false;                // --service: the parameters window stays reachable
    bool simulated() const { return port.kind == PortChoice::Kind::Sim; }
};

enum class ParseOutcome { Run, ExitOk, Error };

// Parses the arguments (argument 0 is the program). `message` gets the help text or the error.
ParseOutcome ParseStationOptions(const QStringList& arguments, StationOptions& options, QString& message);

// "378", "378h", "0x378", "$378": a port address in hexadecimal, 1..FFFDh so that the three
// registers fit below 10000h.
std::optional<std::uint16_t> ParseLptAddress(const QString& text);

} // namespace telvir::app
