// Image files: the built-in image, files for program / verify / write, and the image command.
#include "cli/command.h"

#include "cli/cli_files.h"
#include "common/file_io.h"
#include "common/translation.h"
#include "common/output_file.h"
#include "image/builtin_image.h"
#include "image/container.h"
#include "image/hex_end.h"
#include "image/hex_reader.h"
#include "image/image_loading.h"
#include <span>

namespace telvir::cli {

void loadBuiltIn(Rig& rig, CliUi& ui) {
    if (LoadBuiltInImage(*rig.image, ui) != 0) throw UsageError(Tr("the built-in image could not be loaded"));
}

void checkImageFileSize(const fs::path& path, std::uintmax_t max) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > max)
        throw UsageError(Tr("the image file '{1}' is {2} bytes, more than any image of this chip (at most {3}); nothing"
                            " was loaded. Check the file name.",
                            {path.string(), std::to_string(size), std::to_string(max)}));
}

ChipImage loadImageFile(const fs::path& path) {
    // A pipe has no name to tell the format by: what comes in is Intel HEX, the format read
    // writes to standard output.
    if (IsStandardStream(path.string())) {
        const std::string& text = StandardInputBytes(MaxImageFileBytes);
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && text[first] != ':')
            throw ImageFileError(Tr("standard input is read as Intel HEX, and this is none (it does not start with "
                                    "':'); nothing was done. Give a .crp or .bin image as a file."));
        return LoadChipImageHex(text, Tr("the image on standard input"));
    }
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

namespace {

std::string HexStopText(const HexStop& stop) {
    switch (stop.reason) {
    case HexStop::Reason::End: break;
    case HexStop::Reason::BadRecord:
        return Tr("line {1} is not a valid record (format or checksum error)", {std::to_string(stop.line)});
    case HexStop::Reason::NoEnd:
        return Tr("the file ends without its end-of-file record (:00000001FF), so it was cut short");
    case HexStop::Reason::RecordAfterEnd: return RecordsAfterEndMessage(stop.line);
    }
    return Tr("format or checksum error");
}

} // namespace

Outcome runImage(Rig& rig, CliUi& ui, const Options& o) {
    int rc = 0;
    MemoryImage& img = *rig.image;
    if (!o.hexSource.empty()) checkImageFileSize(o.hexSource, MaxImageFileBytes);
    if (!o.crpSource.empty()) checkImageFileSize(o.crpSource, MaxImageFileBytes);
    const std::string rawCrp = o.rawCrpSource.empty() ? std::string() : ReplaceLastThree(o.rawCrpSource, "crp");
    if (!rawCrp.empty()) checkImageFileSize(rawCrp, MaxImageFileBytes);
    std::string failure;
    if (!o.hexSource.empty()) {
        img.EraseFill();
        HexStop stop;
        rc = ExecuteHex(o.hexSource, img, ui, &stop);
        if (rc != 0) failure = Tr("the image file '{1}' could not be loaded: {2}", {o.hexSource, HexStopText(stop)});
    } else if (!o.crpSource.empty()) {
        img.EraseFill();
        rc = ExecuteCRPtoHex(o.crpSource, img, ui);
        if (rc != 0)
            failure = Tr("the image file '{1}' could not be loaded: its deciphered HEX text has a bad record, no end record"
                         " or records after it",
                         {o.crpSource});
    } else if (!rawCrp.empty()) {
        // An empty container deciphers to nothing: dumping an erased ProgBuf would pass for an image.
        std::error_code ec;
        if (fs::file_size(rawCrp, ec) == 0 && !ec)
            throw ImageFileError(Tr("the image file '{1}' is empty; nothing was written.", {rawCrp}));
        img.EraseFill();
        rc = ExecuteCRP(o.rawCrpSource, img, ui);
    } else {
        rc = LoadBuiltInImage(img, ui);
        if (!ui.statusLines.empty()) ui.note(ui.statusLines.back());
        if (rc != 0) failure = Tr("the built-in image could not be loaded");
    }
    ui.note(Tr("loader result: {1}", {std::to_string(rc)}));
    if (rc != 0) throw ImageFileError(Tr("{1}; nothing was written.", {failure}));
    // Both files staged before either replaces an earlier one; one of them may go to standard
    // output instead (- ), which is written between the staging and the renames.
    const std::span<const std::uint8_t> binBytes(img.ProgBuf), configBytes(img.ConfigWrite);
    std::optional<StagedFile> bin, config;
    if (!IsStandardStream(o.outBin)) bin.emplace(o.outBin, binBytes);
    if (!IsStandardStream(o.outConfig)) config.emplace(o.outConfig, configBytes);
    if (!bin) WriteStandardOutput(binBytes);
    if (!config) WriteStandardOutput(configBytes);
    if (bin) bin->commit();
    if (config) config->commit();
    Outcome out = judged(true);
    out.data["loaderResult"] = rc;
    return out;
}

} // namespace telvir::cli
