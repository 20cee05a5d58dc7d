/*
 * Builds and runs the ID-location sequences on top of Icsp. SerialToIdWords packs a serial into
 * three ID words. WriteIdSequence enters programming mode, sets up the panel and writes one 8-byte
 * ID block that ends in a programming pulse. RdId reads all four ID words back into the image and
 * formats them. Each sequence opens with entry A and closes with the full exit form.
 */
#include "icsp/id_sequences.h"

#include "common/text_format.h"
#include "icsp/texts.h"

namespace telvir {

using namespace icsp;

// Example: serial 123456h gives 1234h, 0056h, FFFFh; stored little-endian from 200002h, that is
// 34h, 12h, 56h, 00h, FFh, FFh.
std::array<std::uint16_t, 3> SerialToIdWords(std::uint32_t serial) noexcept {
    return {static_cast<std::uint16_t>((serial >> 8) & 0xFFFF), static_cast<std::uint16_t>(serial & 0xFF),
            0xFFFF};
}

std::string FormatIdWords(const std::array<std::uint16_t, 4>& words) {
    return FormatText(texts::IdWordsFormat, words[0], words[1], words[2], words[3]);
}

void IdSequences::WriteIdSequence(const std::array<std::uint16_t, 3>& words) {
    Lines& lines = icsp_->lines();
    lines.EnterProgMode(EntryVariant::A);
    icsp_->PanelSetup();
    if (icsp_->programmersOrder()) {
        // The whole 8-byte block from 200000h, word 0 as FFFFh (a write only clears bits, so it
        // stays as it is): holding registers that are not FFh after entry cannot reach it.
        icsp_->SetTblPtr(IdAddress);
        icsp_->SendCommand(CmdTableWriteInc2);
        icsp_->WriteData16(0xFFFF);
    } else {
        // The station's order starts one word in, so only three words are sent and word 0 is left
        // untouched.
        icsp_->SetTblPtr(IdAddress + 2);
    }
    icsp_->SendCommand(CmdTableWriteInc2);
    icsp_->WriteData16(words[0]);
    icsp_->SendCommand(CmdTableWriteInc2);
    icsp_->WriteData16(words[1]);
    // The block's last word goes with the start command; the programming pulse then holds the
    // clock for the write.
    icsp_->SendCommand(CmdTableWriteStart);
    icsp_->WriteData16(words[2]);
    icsp_->ProgramPulse();
    ui_->processMessages();
    lines.ExitProgMode(ExitForm::Full);
}

void IdSequences::WrId() {
    const auto& id = image_->IdWords;
    WriteIdSequence({id[1], id[2], id[3]});
}

std::string IdSequences::RdId() {
    Lines& lines = icsp_->lines();
    lines.EnterProgMode(EntryVariant::A);
    icsp_->SinglePanelSetup();
    icsp_->SetTblPtr(IdAddress);
    // Each ReadWord moves the pointer on by 2, so the four reads cover 200000h..200007h in order.
    for (auto& word : image_->IdWords) word = icsp_->ReadWord();
    ui_->processMessages();
    lines.ExitProgMode(ExitForm::Full);
    return FormatIdWords(image_->IdWords);
}

} // namespace telvir
