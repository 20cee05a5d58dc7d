#include "config/config_sequences.h"

#include "icsp/texts.h"

namespace telvir {

using namespace icsp;

namespace {
// Forced bytes 8, 9 and 11 of the unprotected and the protected setting.
constexpr std::uint8_t Unprotected[3] = {0x0F, 0xC0, 0xE0};
constexpr std::uint8_t Protected[3] = {0x00, 0x80, 0xA0};
// Even addresses of the pairs in write order: the code-protection pair 8/9 goes last. With WRTC
// cleared (only "as is" can do that) the pair 10/11 goes last instead, or it would refuse the
// writes after it.
constexpr int PairOrder[7] = {0, 2, 4, 6, 10, 12, 8};
constexpr int PairOrderWrtcLast[7] = {0, 2, 4, 6, 12, 8, 10};
// Single bytes in the order of other programmers: protection after everything else, the byte
// that holds WRTC last of all.
constexpr int ByteOrder[14] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 12, 13, 8, 9, 11};
constexpr std::uint8_t Wrtc = 0x20;
constexpr int Settle = 1201;
} // namespace

void ConfigSequences::ReadConfig() {
    Lines& lines = icsp_->lines();
    lines.EnterProgMode(EntryVariant::E);
    icsp_->SetTblPtr(ConfigAddress);
    lines.PhaseTick();
    for (auto& byte : image_->ConfigRead) {
        icsp_->SendCommand(CmdTableReadInc);
        byte = icsp_->ReadData8();
    }
    icsp_->SetTblPtr(DevIdAddress);
    for (auto& byte : image_->DevIdBytes) {
        icsp_->SendCommand(CmdTableReadInc);
        byte = icsp_->ReadData8();
    }
    lines.ExitProgMode(ExitForm::Full);
}

bool ConfigSequences::WriteWordConfig(std::uint8_t mode, Reporter* messages) {
    const auto letMessagesRun = [messages] {
        if (messages) messages->processMessages();
    };
    auto& cw = image_->ConfigWrite;
    const std::uint8_t saved8 = cw[8];
    const std::uint8_t saved9 = cw[9];
    if (mode == ModeUnprotected || mode == ModeProtected) {
        const std::uint8_t* forced = mode == ModeUnprotected ? Unprotected : Protected;
        cw[8] = forced[0];
        cw[9] = forced[1];
        cw[11] = forced[2];
    }

    Lines& lines = icsp_->lines();
    lines.EnterProgMode(EntryVariant::D);
    if (icsp_->programmersOrder()) {
        icsp_->ConfigWriteSetup();
        for (const int index : ByteOrder) {
            icsp_->SetTblPtr(ConfigAddress + static_cast<std::uint32_t>(index));
            icsp_->SendCommand(CmdTableWriteStart);
            icsp_->WriteData16(index % 2 == 0 ? cw[index] : static_cast<std::uint16_t>(cw[index] << 8));
            icsp_->ProgramPulse();
            letMessagesRun();
        }
    } else {
        icsp_->SetTblPtr(WriteModeAddress);
        icsp_->SendCommand(CmdTableWrite);
        icsp_->WriteData16(0x0000);
        icsp_->CoreInstr(BsfEepgd);
        icsp_->CoreInstr(BsfCfgs);
        const int* order = (mode == ModeAsIs && !(cw[11] & Wrtc)) ? PairOrderWrtcLast : PairOrder;
        for (int k = 0; k < 7; ++k) {
            const int even = order[k];
            icsp_->SetTblPtr(ConfigAddress + static_cast<std::uint32_t>(even));
            icsp_->SendCommand(CmdTableWriteStart);
            icsp_->WriteData16(cw[even]);
            icsp_->ProgramPulse();
            icsp_->CoreInstr(IncfTblptrL);
            icsp_->SendCommand(CmdTableWriteStart);
            icsp_->WriteData16(static_cast<std::uint16_t>(cw[even + 1] << 8));
            icsp_->ProgramPulse();
            letMessagesRun();
        }
    }

    lines.SetClock(0);
    lines.SetData(1);
    // The waits before the read-back stand for no time of the chip's (each byte ended with its
    // P9 hold); at port speed they go, and the read-back still judges every bit.
    if (!lines.fastPhases()) lines.Delay(3 * Settle);
    letMessagesRun();
    icsp_->SetTblPtr(ConfigAddress);
    if (!lines.fastPhases()) lines.Delay(Settle);
    for (auto& byte : image_->ConfigRead) {
        icsp_->SendCommand(CmdTableReadInc);
        byte = icsp_->ReadData8();
    }
    lines.ExitProgMode(ExitForm::Full);

    const bool ok = image_->ConfigRead == cw;
    status_ = ok ? texts::ConfigOk : texts::ConfigError;
    cw[8] = saved8;
    cw[9] = saved9;
    return ok;
}

std::string ByteStrToBin(std::uint8_t value) {
    std::string text(8, '0');
    for (int bit = 0; bit < 8; ++bit) {
        if (value & (1u << bit)) text[7 - bit] = '1';
    }
    return text;
}

} // namespace telvir
