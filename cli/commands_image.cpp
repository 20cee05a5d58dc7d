// Image files: the built-in image, files for program / verify / write, and the image command.
#include "cli/command.h"

#include "common/file_io.h"
#include "image/builtin_image.h"
#include "image/container.h"
#include "image/hex_reader.h"
#include "image/image_loading.h"
#include <span>

namespace telvir::cli {

void loadBuiltIn(Rig& rig, CliUi& ui) {
    if (LoadBuiltInImage(*rig.image, ui) != 0) throw UsageError("the built-in image could not be loaded");
}

void checkImageFileSize(const fs::path& path, std::uintmax_t max) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > max)
        throw UsageError("the image file '" + path.string() + "' is " + std::to_string(size) +
                         " bytes, more than any image of this chip (at most " + std::to_string(max) +
                         "); nothing was loaded. Check the file name.");
}

ChipImage loadImageFile(const fs::path& path) {
    const std::string ext = lowerExtension(path);
    // One byte past program memory is allowed in a .bin: a ProgBuf dump of the image command
    // (32769 bytes) carries the buffer's spare byte.
    checkImageFileSize(path, ext == ".bin" ? ProgramEnd + 1 : MaxImageFileBytes);
    return LoadChipImage(path);
}

std::optional<ChipImage> loadImage(Rig& rig, CliUi& ui, const std::string& file) {
    if (file.empty()) {
        loadBuiltIn(rig, ui);
        return std::nullopt;
    }
    ChipImage image = loadImageFile(file);
    PutCodeInProgBuf(image, *rig.image);
    return image;
}

Outcome runImage(Rig& rig, CliUi& ui, const Options& o) {
    int rc = 0;
    MemoryImage& img = *rig.image;
    if (!o.hexSource.empty()) checkImageFileSize(o.hexSource, MaxImageFileBytes);
    if (!o.crpSource.empty()) checkImageFileSize(o.crpSource, MaxImageFileBytes);
    if (!o.rawCrpSource.empty()) checkImageFileSize(ReplaceLastThree(o.rawCrpSource, "crp"), MaxImageFileBytes);
    if (!o.hexSource.empty()) {
        img.EraseFill();
        rc = ExecuteHex(o.hexSource, img, ui);
    } else if (!o.crpSource.empty()) {
        img.EraseFill();
        rc = ExecuteCRPtoHex(o.crpSource, img, ui);
    } else if (!o.rawCrpSource.empty()) {
        img.EraseFill();
        rc = ExecuteCRP(o.rawCrpSource, img, ui);
    } else {
        rc = LoadBuiltInImage(img, ui);
        if (!ui.statusLines.empty()) ui.note(ui.statusLines.back());
    }
    WriteWholeFile(o.outBin, std::span<const std::uint8_t>(img.ProgBuf));
    WriteWholeFile(o.outConfig, std::span<const std::uint8_t>(img.ConfigWrite));
    ui.note(std::string("loader result: ") + std::to_string(rc));
    Outcome out = judged(rc == 0);
    out.data["loaderResult"] = rc;
    return out;
}

} // namespace telvir::cli
