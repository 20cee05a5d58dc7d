#include "icsp/device_ops.h"

#include "common/text_format.h"
#include "icsp/texts.h"

#include <algorithm>
#include <array>

namespace telvir {

using namespace icsp;

namespace {
constexpr int LastWord = MemoryImage::ProgSize - 1;
}

void DeviceOps::resetGauge() {
    ui_->setProgressMax(LastWord);
    ui_->setProgress(0);
}

bool DeviceOps::WriteProgMem() {
    Lines& lines = icsp_->lines();
    lines.EnterProgMode(EntryVariant::A, [this] { resetGauge(); });

    bool ok = true;
    bool rewritten = false;
    int boundRow = -1;      // the row whose rewrites are being counted
    int rowRewrites = 0;
    std::uint16_t chip = 0;
    std::uint16_t wanted = 0;

    icsp_->PanelSetup();
    icsp_->SetTblPtr(0);

    int w = 0;
    while (w < MemoryImage::ProgSize) {
        chip = icsp_->ReadWord();
        wanted = image_->ProgWord(w);
        if (wanted == chip) {
            rewritten = false;
            ++w;
            // The last step would put the gauge one past its maximum.
            ui_->setProgress(std::min(w, LastWord));
            // A chip that needs no rewrite is read through without a pause otherwise.
            ui_->processMessages();
            continue;
        }
        if (rewritten) {
            ok = false;
            break;
        }
        const int row = w - w % RowWords;
        if (row != boundRow) {
            boundRow = row;
            rowRewrites = 0;
        }
        if (rowRewrites >= MaxRowRewrites) {
            ok = false;
            break;
        }
        ++rowRewrites;

        w = row;
        icsp_->RowErase(w);
        // A row rewrite is the longest stretch of the write; the lines rest between transactions.
        ui_->processMessages();
        for (int block = 0; block < RowWords / BlockWords; ++block) {
            icsp_->WriteBlock8(w, {image_->ProgWord(w), image_->ProgWord(w + 1),
                                   image_->ProgWord(w + 2), image_->ProgWord(w + 3)});
            w += BlockWords;
        }
        w -= RowWords;
        icsp_->SetTblPtr(2u * static_cast<std::uint32_t>(w));
        rewritten = true;
        ui_->processMessages();
    }

    if (!ok) {
        ui_->log(texts::WriteImpossible);
        ui_->log(FormatText(texts::WriteAbortAddress, 2 * w, wanted, chip));
        ui_->log(texts::WriteAborted);
    } else {
        ui_->log(texts::WriteOk);
    }
    lines.ExitProgMode(ExitForm::Full);
    return ok;
}

int DeviceOps::WriteErasedProgMem() {
    Lines& lines = icsp_->lines();
    lines.EnterProgMode(EntryVariant::A, [this] { resetGauge(); });
    // This write is the project's own (only the fast profile makes it), so it sets CFGS before the
    // 3C0006h write in any profile: with CFGS clear that write may miss the mode register and leave
    // the chip in multi-panel mode, one write landing in all four panels.
    icsp_->SetUpPanelWithCfgs();
    int blocks = 0;
    for (int w = 0; w < MemoryImage::ProgSize; w += BlockWords) {
        const std::array<std::uint16_t, 4> words = {image_->ProgWord(w), image_->ProgWord(w + 1),
                                                    image_->ProgWord(w + 2), image_->ProgWord(w + 3)};
        ui_->setProgress(std::min(w + BlockWords - 1, LastWord));
        // Programming only clears bits: an all-FFh block leaves the erased cells as they are.
        if (std::all_of(words.begin(), words.end(), [](std::uint16_t v) { return v == 0xFFFF; })) continue;
        icsp_->WriteBlock8(w, words);
        ++blocks;
        ui_->processMessages();
    }
    ui_->log(FormatText(texts::ErasedWriteDone, blocks));
    lines.ExitProgMode(ExitForm::Full);
    return blocks;
}

void DeviceOps::ReadProgMem() {
    Lines& lines = icsp_->lines();
    lines.EnterProgMode(EntryVariant::A);
    icsp_->ClearTblPtr();
    resetGauge();
    lines.PhaseTick();
    auto& buf = image_->ChipBuf;
    if (lines.fastPhases()) {
        lines.SetData(0);
        for (int w = 0; w < MemoryImage::ProgSize; ++w) {
            ui_->setProgress(w);
            buf[2 * w] = icsp_->TableReadIncLean();
            buf[2 * w + 1] = icsp_->TableReadIncLean();
            ui_->processMessages();
        }
        lines.SetData(1);
        lines.ExitProgMode(ExitForm::Full);
        return;
    }
    for (int w = 0; w < MemoryImage::ProgSize; ++w) {
        ui_->setProgress(w);
        icsp_->SendCommand(CmdTableReadInc);
        buf[2 * w] = icsp_->ReadData8();
        icsp_->SendCommand(CmdTableReadInc);
        buf[2 * w + 1] = icsp_->ReadData8();
        ui_->processMessages();
    }
    lines.ExitProgMode(ExitForm::Full);
}

bool DeviceOps::CheckBlank() {
    resetGauge();
    long count = 0;
    ui_->log(texts::BlankCheckStart);
    for (int w = 0; w < MemoryImage::ProgSize; ++w) {
        const std::uint16_t word = image_->ChipWord(w);
        if (word != 0xFFFF) {
            ui_->log(FormatText(texts::BlankCheckWord, w, word));
            ++count;
        }
        ui_->setProgress(w);
        ui_->processMessages();
    }
    if (count == 0) {
        ui_->log(texts::BlankCheckOk);
        return true;
    }
    ui_->log(FormatText(texts::ErrorCount, count));
    return false;
}

bool DeviceOps::CompareProgMem() {
    resetGauge();
    long count = 0;
    for (int w = 0; w < MemoryImage::ProgSize; ++w) {
        const std::uint16_t chip = image_->ChipWord(w);
        const std::uint16_t wanted = image_->ProgWord(w);
        if (chip != wanted) {
            ui_->log(FormatText(texts::CompareWord, 2 * w, wanted, chip));
            ++count;
        }
        ui_->setProgress(w);
        ui_->processMessages();
    }
    if (count == 0) {
        ui_->log(texts::CompareOk);
        return true;
    }
    ui_->log(FormatText(texts::ErrorCount, count));
    return false;
}

void DeviceOps::EraseCode() {
    Lines& lines = icsp_->lines();
    lines.EnterProgMode(EntryVariant::A);
    icsp_->EraseByCode(EraseBootBlock);
    // Each erase holds for thousands of ticks; five in a row would freeze the window too long.
    for (const std::uint8_t code : ErasePanels) {
        ui_->processMessages();
        icsp_->EraseByCode(code);
    }
    lines.ExitProgMode(ExitForm::Short);
}

void DeviceOps::EraseChip() {
    Lines& lines = icsp_->lines();
    lines.EnterProgMode(EntryVariant::B);
    icsp_->FullErase();
    lines.ExitProgMode(ExitForm::Short);
}

void DeviceOps::ReadIdWords() {
    Lines& lines = icsp_->lines();
    lines.EnterProgMode(EntryVariant::C);
    icsp_->SinglePanelSetup();
    icsp_->SetTblPtr(IdAddress);
    for (auto& word : image_->IdWords) word = icsp_->ReadWord();
    ui_->processMessages();
    lines.ExitProgMode(ExitForm::Full);
}

bool DeviceOps::TestConnection() {
    ReadIdWords();
    if (image_->IdWords[0] != 0xFFFF) {
        ui_->messageBox(texts::WrongConnection, "");
        return false;
    }
    return true;
}

} // namespace telvir
