/*
 * Edits settings text line by line and writes it back. UpdateSettingsText splits the text into
 * Line records tagged with their section, then applies each SettingsChange in order by replacing,
 * inserting or appending lines, and joins them with one line end. SaveSettingsChanges reads the
 * old file, passes it through UpdateSettingsText and swaps the result in through a synced
 * temporary file.
 */
#include "settings/settings_writer.h"

#include "settings/text_encoding.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace telvir {
namespace {

namespace fs = std::filesystem;

// Strips fewer blanks than the reader's Trim: spaces and tabs at either end, and a CR only at the
// end.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

struct Line {
    std::string text;  // without its end
    std::string section;  // the section it lies in ("" before the first)
    bool header = false;
};

} // namespace

std::string UpdateSettingsText(std::string_view bytes, const std::vector<SettingsChange>& changes) {
    // Any of the three marks gives a UTF-8 mark on output, since the text is rewritten as UTF-8.
    // SettingsTextToUtf8 has already dropped the original mark.
    const bool bom = bytes.substr(0, 3) == "\xEF\xBB\xBF" || bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF";
    const std::string text = SettingsTextToUtf8(bytes);
    // The first line end found is used after every line written, so mixed line ends all become
    // that one. Text with no line end at all gets CRLF.
    std::string eol = "\r\n";
    if (const std::size_t end = text.find_first_of("\r\n"); end != std::string::npos)
        eol = text.compare(end, 2, "\r\n") == 0 ? "\r\n" : text.substr(end, 1);

    std::vector<Line> lines;
    std::string section;
    bool firstOfName = true;  // the reader only ever reaches the first section of a name
    std::vector<std::string> seen;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        Line line{text.substr(pos, end - pos), section, false};
        const std::string_view t = trim(line.text);
        // The name runs to the first ]. It is compared without case against every earlier header,
        // so a repeat in any case is shadowed.
        if (t.size() >= 2 && t.front() == '[' && t.find(']') != std::string_view::npos) {
            section = std::string(trim(t.substr(1, t.find(']') - 1)));
            firstOfName = true;
            for (const auto& s : seen) firstOfName = firstOfName && !sameName(s, section);
            seen.push_back(section);
            // A shadowed header and the lines after it, up to the next header, get a section of
            // one newline character. No name taken from a single line can equal that, so those
            // lines are never edited.
            line.section = firstOfName ? section : std::string("\n");  // "\n": a shadowed section
            line.header = true;
            if (!firstOfName) section = "\n";
        }
        lines.push_back(std::move(line));
        pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }

    for (const SettingsChange& change : changes) {
        const std::string newLine = change.key + "=" + change.value;
        int header = -1, lastKey = -1, found = -1;
        for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
            const Line& l = lines[i];
            if (!sameName(l.section, change.section)) continue;
            if (l.header) {
                header = i;
                lastKey = i;
                continue;
            }
            const std::string_view t = trim(l.text);
            if (t.empty() || t.front() == ';') continue;
            // lastKey follows every non-blank, non-comment line of the section, so a new key lands
            // after the last one, and trailing blank lines and comments stay below it.
            lastKey = i;
            const std::size_t eq = t.find('=');
            // Only the first matching key in the section is replaced; later duplicates stay, and
            // the reader ignores them anyway.
            if (eq != std::string_view::npos && sameName(trim(t.substr(0, eq)), change.key)) {
                found = i;
                break;
            }
        }
        if (found >= 0) {
            // The whole line is replaced, so indentation and anything after the value are lost.
            lines[found].text = newLine;
        } else if (header >= 0) {
            // The inserted line carries the file's spelling of the section, so a later change to
            // the same key in this list finds and overwrites it.
            lines.insert(lines.begin() + lastKey + 1, Line{newLine, lines[header].section, false});
        } else {
            if (!lines.empty() && !trim(lines.back().text).empty()) lines.push_back(Line{"", "", false});
            lines.push_back(Line{"[" + change.section + "]", change.section, true});
            lines.push_back(Line{newLine, change.section, false});
        }
    }

    std::string out = bom ? "\xEF\xBB\xBF" : "";
    for (const Line& l : lines) out += l.text + eol;
    return out;
}

std::string SaveSettingsChanges(const fs::path& path, const std::vector<SettingsChange>& changes) {
    std::error_code ec;
    std::string old;
    // A path whose status cannot be read counts as missing, so the text is then built from the
    // changes alone.
    if (fs::exists(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return "cannot read " + path.string() + ": " + std::strerror(errno);
        old.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string text = UpdateSettingsText(old, changes);
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return "cannot create " + path.parent_path().string() + ": " + ec.message();
    }
    // Written beside the file and renamed over it; a file behind a link is written through it.
    const fs::path target = fs::is_symlink(path, ec) ? fs::canonical(path, ec) : path;
    // The .new file sits beside the resolved target, so the rename stays within one folder.
    // O_TRUNC overwrites a .new left by an earlier attempt, and a new file gets mode 0644 less the
    // umask.
    const fs::path temp = target.string() + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + target.string() + ": " + std::strerror(errno);
    std::size_t done = 0;
    // write may store only part of the buffer or be interrupted, so the loop resumes from done and
    // retries on EINTR.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return "cannot write " + target.string() + ": " + std::strerror(err ? err : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    // The sync comes before the rename, so the name never points at contents not yet on disk.
    // Every failure path from here removes the temporary file.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) {
        const int err = synced != 0 ? synced : closed;
        ::unlink(temp.c_str());
        return "cannot write " + target.string() + ": " + std::strerror(err);
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return "cannot replace " + target.string() + ": " + std::strerror(err);
    }
    return {};
}

} // namespace telvir
